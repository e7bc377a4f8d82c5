/*
 * Checks the text of a log line. append_timestamp writes UTC time with microseconds cut, not
 * rounded, and "<unknown time>" when there is no time. append_line appends the timestamp, the
 * level right-aligned in five characters, the target with a colon, the message, then each field as
 * key=value in the given order, and a newline. With colour on, each piece gets its own escape
 * sequence and a reset.
 */
#include "log/line_format.h"

#include <gtest/gtest.h>

namespace mirta::log {
namespace {

struct TimeCase {
  int64_t seconds;
  uint32_t nanos;
  const char* text;
};

class TimestampTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimestampTest, RendersUtcWithTruncatedMicroseconds) {
  std::string out;
  append_timestamp(out, WallTime{GetParam().seconds, GetParam().nanos});
  EXPECT_EQ(out, GetParam().text);
}

// Years outside 0000 to 9999 take a sign, as -0001 and +10000 show. Negative seconds still add
// their nanoseconds forward, so -1 s with 500000 ns gives 23:59:59.000500, and 999999999 ns shows
// as .999999.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampTest,
    testing::Values(TimeCase{0, 0, "1970-01-01T00:00:00.000000Z"},
                    TimeCase{1738311330, 123456789, "2025-01-31T08:15:30.123456Z"},
                    TimeCase{1709251199, 999999999, "2024-02-29T23:59:59.999999Z"},
                    TimeCase{-1, 500000, "1969-12-31T23:59:59.000500Z"},
                    TimeCase{-62162035200, 0, "0000-03-01T00:00:00.000000Z"},
                    TimeCase{-62167258800, 0, "-0001-12-31T13:00:00.000000Z"},
                    TimeCase{253402300800, 1000, "+10000-01-01T00:00:00.000001Z"}));

TEST(TimestampTest, UnreadableClock) {
  std::string out;
  append_timestamp(out, std::nullopt);
  EXPECT_EQ(out, "<unknown time>");
}

const WallTime kTime{1738311330, 123456789};

TEST(LineFormatTest, PlainLinePadsLevelAndListsFieldsInOrder) {
  std::string out;
  append_line(out, kTime, Level::kInfo, "mirta_search", "mirta-search listening",
              {{"addr", "0.0.0.0:50053"}, {"b", "x y"}}, false);
  EXPECT_EQ(out,
            "2025-01-31T08:15:30.123456Z  INFO mirta_search: mirta-search listening "
            "addr=0.0.0.0:50053 b=x y\n");
}

TEST(LineFormatTest, LevelFieldIsFiveCharactersRightAligned) {
  const std::pair<Level, const char*> cases[] = {{Level::kError, " ERROR m"},
                                                 {Level::kWarn, "  WARN m"},
                                                 {Level::kInfo, "  INFO m"},
                                                 {Level::kDebug, " DEBUG m"},
                                                 {Level::kTrace, " TRACE m"}};
  for (const auto& [level, expected] : cases) {
    std::string out;
    append_line(out, kTime, level, "m", "x", {}, false);
    // The timestamp is 27 characters, so the 8 characters from offset 27 are the separating space,
    // the five-character level, a space and the target's first letter.
    EXPECT_EQ(out.substr(27, 8), expected) << out;
  }
}

// The level's pad space moves inside the coloured span (" WARN"), while the separating space stays
// outside; the field value stays unstyled.
TEST(LineFormatTest, ColourStylesEachPieceAndResetsAfterIt) {
  std::string out;
  append_line(out, kTime, Level::kWarn, "mirta_search", "msg", {{"addr", "v"}}, true);
  EXPECT_EQ(out,
            "\x1b[2m2025-01-31T08:15:30.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mmirta_search:\x1b[0m msg "
            "\x1b[3maddr\x1b[0m\x1b[2m=\x1b[0mv\n");
}

// The five-letter ERROR needs no pad, so a single space follows the unknown-time marker.
TEST(LineFormatTest, AppendsToExistingBuffer) {
  std::string out = "keep";
  append_line(out, std::nullopt, Level::kError, "t", "m", {}, false);
  EXPECT_EQ(out, "keep<unknown time> ERROR t: m\n");
}

}  // namespace
}  // namespace mirta::log
