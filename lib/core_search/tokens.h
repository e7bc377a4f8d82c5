// The one tokenising rule shared by queries, candidate texts and the keys of the
// lexical bucket files: lowercase (full Unicode mapping), split at non-word
// characters, keep runs of at least 2 characters. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirta::core_search {

using TokenList = std::vector<std::string>;

// Every separator becomes a single space between words; case is kept; no lowercasing.
std::string normalize_token_gaps(std::string_view text);

// Tokens in order of occurrence, duplicates kept.
TokenList query_tokens_ordered(std::string_view text);

// Tokens sorted ascending by bytes, duplicates removed.
TokenList query_tokens_for_and(std::string_view text);

// True when the tokens occur in the text's tokens in list order (gaps allowed);
// false for an empty list.
bool phrase_tokens_in_order(std::string_view text, const TokenList& tokens);

}  // namespace mirta::core_search
