// Splitting typed text into whole tokens and the prefix still being typed.
#include "search/autocomplete_terms.h"

#include <gtest/gtest.h>

namespace mirta::search {
namespace {

using core_search::TokenList;

struct Case {
  const char* query;
  TokenList ordered;
  TokenList whole;
  std::optional<std::string> prefix;
};

TEST(AutocompleteTerms, LastWordIsAPrefixOnlyWhileTyped) {
  const Case cases[] = {
      {"ber", {"ber"}, {}, "ber"},
      {"Berlin Hbf", {"berlin", "hbf"}, {"berlin"}, "hbf"},
      {"berlin ", {"berlin"}, {"berlin"}, std::nullopt},   // a space finishes the word
      {"berlin,", {"berlin"}, {"berlin"}, std::nullopt},   // so does punctuation
      {"berlin b", {"berlin"}, {"berlin"}, std::nullopt},  // one character: dropped
      {"b", {}, {}, std::nullopt},
      {"st st", {"st", "st"}, {"st"}, "st"},  // the same text whole and as a prefix
      {"zoo alpha zoo", {"zoo", "alpha", "zoo"}, {"alpha", "zoo"}, "zoo"},
      {"STRAẞE", {"straße"}, {}, "straße"},  // lowercased first
      {"Köln Dom", {"köln", "dom"}, {"köln"}, "dom"},
      {"10115 Be", {"10115", "be"}, {"10115"}, "be"},
      {"a-1 ro", {"ro"}, {}, "ro"},
  };
  for (const Case& c : cases) {
    const AutocompleteTerms terms = autocomplete_terms(c.query);
    EXPECT_EQ(terms.ordered, c.ordered) << c.query;
    EXPECT_EQ(terms.whole, c.whole) << c.query;
    EXPECT_EQ(terms.prefix, c.prefix) << c.query;
  }
}

TEST(AutocompleteTerms, CompletionReplacesThePrefixInBothLists) {
  const AutocompleteTerms terms = autocomplete_terms("strasse berlin be");
  const CompletedTokens done = completed_tokens(terms, "berlin");
  EXPECT_EQ(done.ordered, (TokenList{"strasse", "berlin", "berlin"}));
  EXPECT_EQ(done.and_tokens, (TokenList{"berlin", "strasse"}));  // distinct, by bytes
  const CompletedTokens whole_only = completed_tokens(autocomplete_terms("strasse berlin "), "");
  EXPECT_EQ(whole_only.ordered, (TokenList{"strasse", "berlin"}));
  EXPECT_EQ(whole_only.and_tokens, (TokenList{"berlin", "strasse"}));
}

}  // namespace
}  // namespace mirta::search
