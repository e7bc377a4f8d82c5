/*
 * Lowercases the query, splits it into word runs, and keeps runs of at least two characters in
 * order. A kept run that reaches the end of the text becomes the prefix still being typed; the
 * other runs, sorted and deduplicated, are the whole tokens. completed_tokens then puts a
 * completion in the prefix's place.
 */
#include "search/autocomplete_terms.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::search {
namespace {

constexpr size_t kMinTokenChars = 2;

void sort_unique(core_search::TokenList& tokens) {
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
}

}  // namespace

AutocompleteTerms autocomplete_terms(std::string_view query) {
  const std::string lowered = core_search::lowercase_full(query);
  AutocompleteTerms terms;
  bool ends_in_word = false;
  core_search::for_each_word_run(lowered, [&](std::string_view run, size_t chars) {
    // Only the run that reaches the end of the text is still being typed.
    ends_in_word = run.data() + run.size() == lowered.data() + lowered.size();
    if (chars >= kMinTokenChars) terms.ordered.emplace_back(run);
    // A one-character run at the end gives no prefix, so every kept token stays whole: "main s"
    // yields whole {"main"} and no prefix.
    if (ends_in_word && chars >= kMinTokenChars) terms.prefix.emplace(run);
  });
  terms.whole = terms.ordered;
  if (terms.prefix) terms.whole.pop_back();
  sort_unique(terms.whole);
  return terms;
}

CompletedTokens completed_tokens(const AutocompleteTerms& terms, std::string_view completion) {
  CompletedTokens out;
  out.ordered = terms.ordered;
  // The prefix is always ordered's last entry, so only that slot changes; sort_unique below merges
  // the completion with an equal whole token.
  if (terms.prefix) out.ordered.back() = completion;
  out.and_tokens = out.ordered;
  sort_unique(out.and_tokens);
  return out;
}

}  // namespace mirta::search
