#include "grpc/wire.h"

#include <gtest/gtest.h>

#include "grpc/percent.h"
#include "grpc/timeout.h"

namespace mirta::grpc {
namespace {

TEST(RequestPath, DropsQueryAndReadsEmptyAsRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/svc/Method", "/svc/Method"}, {"/svc/Method?x=1", "/svc/Method"},
      {"/svc/Method?", "/svc/Method"}, {"", "/"},
      {"?x=1", "/"},                  {"/svc/Method/", "/svc/Method/"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(request_path(target), path) << target;
}

TEST(RequestEncoding, OnlyVisibleNonIdentityValuesAreRefused) {
  EXPECT_FALSE(check_request_encoding("identity"));
  EXPECT_FALSE(check_request_encoding("gz\x01ip"));
  EXPECT_FALSE(check_request_encoding("caf\xc3\xa9"));
  const auto gzip = check_request_encoding("gzip");
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->code, StatusCode::kUnimplemented);
  EXPECT_EQ(gzip->message, "Content is compressed with `gzip` which isn't supported");
  ASSERT_EQ(gzip->metadata.size(), 1u);
  EXPECT_EQ(gzip->metadata[0].first, "grpc-accept-encoding");
  EXPECT_EQ(gzip->metadata[0].second, "identity");
  EXPECT_TRUE(check_request_encoding("Identity"));
  EXPECT_TRUE(check_request_encoding(""));
}

TEST(ResponseSize, FourGigabytesIsTheLastFramableLength) {
  EXPECT_FALSE(check_response_size(0));
  EXPECT_FALSE(check_response_size(4294967295u));
  const auto over = check_response_size(4294967296u);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->code, StatusCode::kResourceExhausted);
  EXPECT_EQ(over->message, "Cannot return body with more than 4GB of data but got 4294967296 bytes");
}

TEST(FramePrefix, IsFlagZeroAndBigEndianLength) {
  char prefix[5];
  write_frame_prefix(prefix, 0x01020304);
  EXPECT_EQ(std::string(prefix, 5), std::string("\x00\x01\x02\x03\x04", 5));
}

TEST(GrpcTimeout, ParsesEveryUnit) {
  using namespace std::chrono;
  const std::pair<std::string_view, nanoseconds> cases[] = {
      {"2H", hours(2)},          {"3M", minutes(3)},       {"15S", seconds(15)},
      {"250m", milliseconds(250)}, {"7u", microseconds(7)}, {"99999999n", nanoseconds(99999999)},
      {"0S", seconds(0)},        {"00000001S", seconds(1)},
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
  for (std::string_view text : {"", "S", "10", "10s", "10x", "123456789S", "-1S", "+1S", " 1S",
                                "1 S", "1.5S"}) {
    EXPECT_FALSE(parse_grpc_timeout(text)) << text;
  }
}

TEST(PercentEncoding, EscapesPercentAndBytesOutsidePrintableAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text: ok!", "plain text: ok!"},
      {"100%", "100%25"},
      {"line\nbreak\ttab", "line%0Abreak%09tab"},
      {"na\xc3\xafve", "na%C3%AFve"},
      {"\x7f~", "%7F~"},
      {"", ""},
  };
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(percent_encode_message(raw), encoded);
}

}  // namespace
}  // namespace mirta::grpc
