/*
 * Tests parse_grpc_timeout on the gRPC timeout form: one to eight decimal digits, leading zeros
 * allowed, then one unit letter H, M, S, m, u or n, giving nanoseconds. Values too large saturate
 * to nanoseconds::max(); signs, spaces, fractions, lowercase s, a missing unit or nine digits
 * fail.
 */
#include "grpc/timeout.h"

#include <gtest/gtest.h>

#include <utility>

namespace mirta::grpc {
namespace {

TEST(GrpcTimeout, ParsesEveryUnit) {
  using namespace std::chrono;
  const std::pair<std::string_view, nanoseconds> cases[] = {
      {"2H", hours(2)},        {"3M", minutes(3)},
      {"15S", seconds(15)},    {"250m", milliseconds(250)},
      {"7u", microseconds(7)}, {"99999999n", nanoseconds(99999999)},
      {"0S", seconds(0)},      {"00000001S", seconds(1)},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_grpc_timeout(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(GrpcTimeout, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(parse_grpc_timeout("99999999H"), std::chrono::nanoseconds::max());
}

TEST(GrpcTimeout, RejectsMalformedValues) {
  for (std::string_view text :
       {"", "S", "10", "10s", "10x", "123456789S", "-1S", "+1S", " 1S", "1 S", "1.5S"}) {
    EXPECT_FALSE(parse_grpc_timeout(text)) << text;
  }
}

}  // namespace
}  // namespace mirta::grpc
