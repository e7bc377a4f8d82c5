// How an autocomplete query splits into tokens: when the text ends inside a word, that
// last word is a prefix still being typed; every other token is whole, exactly as the
// location search tokenises. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core_search/tokens.h"

namespace mirta::search {

struct AutocompleteTerms {
  // The query's tokens in order; with a prefix, the prefix is the last one.
  core_search::TokenList ordered;
  // The distinct whole tokens, ascending by bytes.
  core_search::TokenList whole;
  // The last token when the query ends inside a word (at least 2 characters).
  std::optional<std::string> prefix;
};

AutocompleteTerms autocomplete_terms(std::string_view query);

// The token lists a candidate is scored with: the prefix replaced by the candidate's
// own completion of it.
struct CompletedTokens {
  core_search::TokenList and_tokens;
  core_search::TokenList ordered;
};
CompletedTokens completed_tokens(const AutocompleteTerms& terms, std::string_view completion);

}  // namespace mirta::search
