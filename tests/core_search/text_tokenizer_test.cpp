/*
 * Checks over 5000 seeded random texts that a reused TextTokenizer yields exactly the AND tokens
 * of query_tokens_for_and.
 */
#include "core_search/text_tokenizer.h"

#include <gtest/gtest.h>

#include "core_search/tokens.h"
#include "random_text.h"

namespace mirta::core_search {
namespace {

TEST(TextTokenizer, EqualsTheAndTokensOfEveryText) {
  std::mt19937 rng(7);
  TextTokenizer tokenizer;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = random_text(rng, 16);
    // The same tokenizer serves every iteration, so any state left over from earlier texts would
    // show up here.
    const auto& views = tokenizer.tokens_for_and(text);
    const TokenList got(views.begin(), views.end());
    ASSERT_EQ(got, query_tokens_for_and(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace mirta::core_search
