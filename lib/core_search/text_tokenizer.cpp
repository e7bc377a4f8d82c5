/*
 * Lowercases a text into a reused buffer, collects its tokens as views into that buffer, then
 * sorts and deduplicates them to match query_tokens_for_and.
 */
#include "core_search/text_tokenizer.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::core_search {

const std::vector<std::string_view>& TextTokenizer::tokens_for_and(std::string_view text) {
  lowercase_full_into(text, lowered_);
  tokens_.clear();
  for_each_token_of_lowered(lowered_, [&](std::string_view t) { tokens_.push_back(t); });
  // string_view compares bytes as unsigned, like std::string.
  std::sort(tokens_.begin(), tokens_.end());
  // std::unique drops only adjacent repeats, so it must follow the sort.
  tokens_.erase(std::unique(tokens_.begin(), tokens_.end()), tokens_.end());
  return tokens_;
}

}  // namespace mirta::core_search
