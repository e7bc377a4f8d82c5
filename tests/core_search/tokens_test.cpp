/*
 * Pins the token helpers with worked examples. query_tokens_ordered keeps lowercased words of two
 * or more characters in text order, and query_tokens_for_and sorts them by bytes and drops
 * duplicates. normalize_token_gaps collapses separators but keeps case and short words, and
 * phrase_tokens_in_order matches a token list greedily in order. The table covers splits that
 * depend on Unicode properties rather than bytes.
 */
#include "core_search/tokens.h"

#include <gtest/gtest.h>

namespace mirta::core_search {
namespace {

TEST(Tokens, WorkedExamples) {
  // "A" and "1" become one-character words after the split at "-", so only "road" remains.
  EXPECT_EQ(query_tokens_ordered("A-1 road"), (TokenList{"road"}));
  EXPECT_EQ(query_tokens_ordered("St. Peter's Stra\xC3\x9F"
                                 "e 12"),
            (TokenList{"st", "peter",
                       "stra\xC3\x9F"
                       "e",
                       "12"}));
  // Byte order puts the digits "12" first, and "st" comes before the longer token it prefixes. The
  // "s" after the apostrophe is one character and is dropped.
  EXPECT_EQ(query_tokens_for_and("St. Peter's Stra\xC3\x9F"
                                 "e 12"),
            (TokenList{"12", "peter", "st",
                       "stra\xC3\x9F"
                       "e"}));
  EXPECT_EQ(query_tokens_ordered("new york new"), (TokenList{"new", "york", "new"}));
  // The ordered list keeps the repeated word, while the AND list keeps one copy.
  EXPECT_EQ(query_tokens_for_and("new york new"), (TokenList{"new", "york"}));
  EXPECT_EQ(query_tokens_ordered("10115 Berlin"), (TokenList{"10115", "berlin"}));
  EXPECT_EQ(query_tokens_ordered("MAIN STREET"), query_tokens_ordered("main street"));
  // Lowercasing does not unify these two spellings, so they stay distinct tokens.
  EXPECT_NE(query_tokens_ordered("Stra\xC3\x9F"
                                 "e"),
            query_tokens_ordered("Strasse"));
}

TEST(Tokens, NothingLeftFromSeparatorsAndSingleCharacters) {
  EXPECT_TRUE(query_tokens_ordered("a - b , c / 1").empty());
  EXPECT_TRUE(query_tokens_for_and("").empty());
  EXPECT_TRUE(query_tokens_ordered(" .,;!? ").empty());
}

// "ab" and the lowercased "AB" collapse to one entry. The multi-byte token sorts last because its
// lead byte is above every ASCII byte.
TEST(Tokens, AndListSortsByBytesPrefixFirst) {
  EXPECT_EQ(query_tokens_for_and("zz \xC3\xA9t\xC3\xA9 ab abc ab AB"),
            (TokenList{"ab", "abc", "zz", "\xC3\xA9t\xC3\xA9"}));
}

TEST(Tokens, NonAsciiTable) {
  struct Case {
    const char* what;
    const char* text;
    TokenList ordered;
  };
  const Case cases[] = {
      {"capital sharp s lowercases to sharp s",
       "GRO\xE1\xBA\x9E"
       "E STRA\xE1\xBA\x9E"
       "E",
       {"gro\xC3\x9F"
        "e",
        "stra\xC3\x9F"
        "e"}},
      {"final sigma",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3",
       {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\xCF\x82"}},
      // U+0130 lowercases to i + U+0307; the combining dot is not Alphabetic, so it splits.
      {"dotted capital I", "\xC4\xB0stanbul \xC4\xB0ZM\xC4\xB0R", {"stanbul", "zmi"}},
      {"Arabic-Indic digits",
       "\xD9\xA1\xD9\xA2\xD9\xA3 road",
       {"\xD9\xA1\xD9\xA2\xD9\xA3", "road"}},
      {"Devanagari digits", "\xE0\xA5\xA7\xE0\xA5\xA6", {"\xE0\xA5\xA7\xE0\xA5\xA6"}},
      {"vulgar fraction joins digits", "12\xC2\xBD \xC2\xBD", {"12\xC2\xBD"}},
      {"superscript digits (No)", "m\xC2\xB2", {"m\xC2\xB2"}},
      {"roman numerals (Nl) lowercase", "\xE2\x85\xAB\xE2\x85\xA0", {"\xE2\x85\xBB\xE2\x85\xB0"}},
      {"combining acute (not Alphabetic) splits",
       "Cafe\xCC\x81s cafe\xCC\x81"
       "bar",
       {"cafe", "cafe", "bar"}},
      {"Devanagari vowel signs (Alphabetic) join",
       "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAC",
       {"\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAC"}},
      {"Devanagari virama (not Alphabetic) splits",
       "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
       {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8", "\xE0\xA4\xA4\xE0\xA5\x87"}},
      {"two-byte characters count once each", "\xC3\xA9\xC3\xA9 \xC3\xA9", {"\xC3\xA9\xC3\xA9"}},
      {"invalid bytes separate",
       "ab\xFF"
       "cd\xC3",
       {"ab", "cd"}},
      {"no-break space separates",
       "ab\xC2\xA0"
       "cd",
       {"ab", "cd"}},
  };
  // EXPECT rather than ASSERT lets every case report, each labelled by its `what`.
  for (const Case& c : cases) EXPECT_EQ(query_tokens_ordered(c.text), c.ordered) << c.what;
}

TEST(NormalizeTokenGaps, KeepsCaseAndSingleCharacterWords) {
  EXPECT_EQ(normalize_token_gaps("  Main--Street , 5 "), "Main Street 5");
  EXPECT_EQ(normalize_token_gaps("--,,"), "");
  // The run of two no-break spaces, a separator in the table above, becomes one ASCII space.
  EXPECT_EQ(normalize_token_gaps("Stra\xC3\x9F"
                                 "e\xC2\xA0\xC2\xA0"
                                 "1"),
            "Stra\xC3\x9F"
            "e 1");
}

TEST(PhraseTokensInOrder, GreedyInOrderMatch) {
  EXPECT_TRUE(phrase_tokens_in_order("Main Street North", {"main", "north"}));
  EXPECT_FALSE(phrase_tokens_in_order("Main Street North", {"north", "main"}));
  // An empty list is false, not vacuously true, even on empty text.
  EXPECT_FALSE(phrase_tokens_in_order("Main Street North", {}));
  EXPECT_FALSE(phrase_tokens_in_order("", {}));
  // A repeated list token needs that many occurrences.
  EXPECT_FALSE(phrase_tokens_in_order("new york", {"new", "new"}));
  // Each list token consumes its own word, and here there are two occurrences of "new" in order.
  EXPECT_TRUE(phrase_tokens_in_order("New York new", {"new", "new"}));
  // One absent token fails the whole list, even when the others match in order.
  EXPECT_FALSE(phrase_tokens_in_order("Main Street", {"main", "street", "x"}));
}

}  // namespace
}  // namespace mirta::core_search
