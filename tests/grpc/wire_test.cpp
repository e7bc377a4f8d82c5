/*
 * Checks wire helpers: request_path keeps what comes before any '?', reading an empty result as
 * "/"; check_request_encoding returns a Status only for visible non-identity values;
 * check_response_size refuses lengths over 2^32 − 1; write_frame_prefix writes flag 0 and a
 * big-endian length.
 */
#include "grpc/wire.h"

#include <gtest/gtest.h>

namespace mirta::grpc {
namespace {

TEST(RequestPath, DropsQueryAndReadsEmptyAsRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/svc/Method", "/svc/Method"},
      {"/svc/Method?x=1", "/svc/Method"},
      {"/svc/Method?", "/svc/Method"},
      {"", "/"},
      {"?x=1", "/"},
      {"/svc/Method/", "/svc/Method/"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(request_path(target), path) << target;
}

TEST(RequestEncoding, OnlyVisibleNonIdentityValuesAreRefused) {
  EXPECT_FALSE(check_request_encoding("identity"));
  // A control byte or a non-ASCII byte lets the value pass without a status.
  EXPECT_FALSE(check_request_encoding("gz\x01ip"));
  EXPECT_FALSE(check_request_encoding("caf\xc3\xa9"));
  const auto gzip = check_request_encoding("gzip");
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->code, StatusCode::kUnimplemented);
  EXPECT_EQ(gzip->message, "Content is compressed with `gzip` which isn't supported");
  ASSERT_EQ(gzip->metadata.size(), 1u);
  EXPECT_EQ(gzip->metadata[0].first, "grpc-accept-encoding");
  EXPECT_EQ(gzip->metadata[0].second, "identity");
  // The comparison is case-sensitive, and an empty value is refused as well.
  EXPECT_TRUE(check_request_encoding("Identity"));
  EXPECT_TRUE(check_request_encoding(""));
}

TEST(ResponseSize, FourGigabytesIsTheLastFramableLength) {
  EXPECT_FALSE(check_response_size(0));
  // 4294967295 = 2^32 − 1, the largest length the 4-byte prefix can hold.
  EXPECT_FALSE(check_response_size(4294967295u));
  const auto over = check_response_size(4294967296u);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->code, StatusCode::kResourceExhausted);
  EXPECT_EQ(over->message,
            "Cannot return body with more than 4GB of data but got 4294967296 bytes");
}

TEST(FramePrefix, IsFlagZeroAndBigEndianLength) {
  char prefix[5];
  write_frame_prefix(prefix, 0x01020304);
  EXPECT_EQ(std::string(prefix, 5), std::string("\x00\x01\x02\x03\x04", 5));
}

}  // namespace
}  // namespace mirta::grpc
