#include "log/filter.h"

#include <gtest/gtest.h>

namespace mirta::log {
namespace {

struct MatchCase {
  const char* env;  // nullptr: variable unset
  Level level;
  const char* target;
  bool written;
};

class FilterMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatchTest, DecidesLikeTheMostSpecificDirective) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(Filter::from_env(c.env).enabled(c.level, c.target), c.written)
      << "env=" << (c.env ? c.env : "<unset>") << " level=" << static_cast<int>(c.level)
      << " target=" << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterMatchTest,
    testing::Values(
        // Unset, malformed and non-UTF-8 values all mean "info".
        MatchCase{nullptr, Level::kInfo, "mirta_search", true},
        MatchCase{nullptr, Level::kWarn, "other::module", true},
        MatchCase{nullptr, Level::kDebug, "mirta_search", false},
        MatchCase{"info,mirta_search=loud", Level::kInfo, "x", true},
        MatchCase{"info,mirta_search=loud", Level::kDebug, "mirta_search", false},
        MatchCase{"trace,=debug", Level::kTrace, "x", false},
        MatchCase{"trace,a=b=c", Level::kTrace, "x", false},
        MatchCase{"trace,mirta search", Level::kTrace, "x", false},
        MatchCase{"trace\xff", Level::kInfo, "x", true},
        MatchCase{"trace\xff", Level::kDebug, "x", false},
        // Empty value and empty pieces only: nothing at all.
        MatchCase{"", Level::kError, "mirta_search", false},
        MatchCase{",,", Level::kError, "mirta_search", false},
        // Level names alone, any letter case, empty pieces ignored.
        MatchCase{"warn", Level::kInfo, "mirta_search", false},
        MatchCase{"warn", Level::kWarn, "mirta_search", true},
        MatchCase{"WaRn", Level::kError, "mirta_search", true},
        MatchCase{",debug,", Level::kDebug, "x", true}, MatchCase{"off", Level::kError, "x", false},
        MatchCase{"trace", Level::kTrace, "x", true},
        // target=level applies to targets that begin with it; others fall to the global one.
        MatchCase{"mirta_search=info,warn", Level::kInfo, "mirta_search", true},
        MatchCase{"mirta_search=info,warn", Level::kInfo, "mirta_search::grpc", true},
        MatchCase{"mirta_search=info,warn", Level::kInfo, "h2", false},
        MatchCase{"mirta_search=info,warn", Level::kWarn, "h2", true},
        MatchCase{"mirta=debug", Level::kDebug, "mirta_search", true},
        // The longest matching target wins, whatever the order of the directives.
        MatchCase{"mirta_search::grpc=error,mirta_search=debug", Level::kDebug,
                  "mirta_search::grpc", false},
        MatchCase{"mirta_search::grpc=error,mirta_search=debug", Level::kDebug, "mirta_search",
                  true},
        MatchCase{"mirta_search=off,trace", Level::kError, "mirta_search", false},
        MatchCase{"mirta_search=off,trace", Level::kTrace, "other", true},
        // No global directive: unmatched targets are dropped.
        MatchCase{"mirta_search=info", Level::kError, "other", false},
        // A target alone enables every level for it.
        MatchCase{"mirta_search", Level::kTrace, "mirta_search", true},
        MatchCase{"mirta_search", Level::kError, "other", false},
        // A later directive for the same target replaces the earlier one.
        MatchCase{"x=trace,x=error", Level::kWarn, "x", false},
        MatchCase{"warn,debug", Level::kDebug, "y", true},
        // Blanks around a piece are tolerated.
        MatchCase{" mirta_search = debug", Level::kDebug, "mirta_search", false},
        MatchCase{" mirta_search=debug ", Level::kDebug, "mirta_search", true}));

TEST(FilterTest, DefaultConstructedEnablesNothing) {
  EXPECT_FALSE(Filter().enabled(Level::kError, "mirta_search"));
}

TEST(FilterTest, ParseRejectsWholeValueOnOneBadPiece) {
  EXPECT_FALSE(Filter::parse("info,mirta_search=loud").has_value());
  EXPECT_FALSE(Filter::parse("[span]=info").has_value());
  EXPECT_TRUE(Filter::parse("info,mirta_search::grpc=trace").has_value());
}

}  // namespace
}  // namespace mirta::log
