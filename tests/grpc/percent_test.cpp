/*
 * Table test of percent_encode_message: printable ASCII passes unchanged except '%', while '%',
 * control bytes, DEL and bytes above 0x7F each become %XX with upper-case hex digits.
 */
#include "grpc/percent.h"

#include <gtest/gtest.h>

#include <utility>

namespace mirta::grpc {
namespace {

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
