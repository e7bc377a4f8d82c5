/*
 * Derives token lists from a text by walking its word runs. Tokens are runs of 2 or more
 * characters of the lowercased text, while gap normalisation keeps every run and its case. The AND
 * list is the ordered list sorted and deduplicated, and the phrase check matches a token list
 * greedily against the text's tokens.
 */
#include "core_search/tokens.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::core_search {

std::string normalize_token_gaps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_word_run(text, [&](std::string_view run, size_t) {
    // A space goes only between runs, so leading and trailing separators leave none.
    if (!out.empty()) out.push_back(' ');
    out.append(run);
  });
  return out;
}

TokenList query_tokens_ordered(std::string_view text) {
  const std::string lowered = lowercase_full(text);
  TokenList tokens;
  for_each_token_of_lowered(lowered, [&](std::string_view t) { tokens.emplace_back(t); });
  return tokens;
}

TokenList query_tokens_for_and(std::string_view text) {
  TokenList tokens = query_tokens_ordered(text);
  // std::string compares by unsigned bytes (char_traits<char>::compare uses memcmp).
  std::stable_sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

bool phrase_tokens_in_order(std::string_view text, const TokenList& tokens) {
  if (tokens.empty()) return false;
  const std::string lowered = lowercase_full(text);
  size_t cursor = 0;
  for_each_token_of_lowered(lowered, [&](std::string_view t) {
    // Each text token advances the cursor at most once: the list [xy, zw] against the text "zw xy
    // zw" skips the first zw, matches xy, then the last zw, giving true.
    if (cursor < tokens.size() && t == tokens[cursor]) ++cursor;
  });
  return cursor == tokens.size();
}

}  // namespace mirta::core_search
