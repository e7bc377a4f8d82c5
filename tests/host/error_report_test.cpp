/*
 * Checks the text format_error_report makes of an Error and its context chain. The outermost
 * message comes after "Error: ". When there are causes, a blank line and "Caused by:" follow, then
 * the inner messages from outermost to innermost, unnumbered when there is one and numbered from 0
 * when there are several.
 */
#include "host/error_report.h"

#include <gtest/gtest.h>

namespace mirta {
namespace {

TEST(ErrorReportTest, MessageAlone) {
  EXPECT_EQ(format_error_report(Error("invalid socket address syntax")),
            "Error: invalid socket address syntax\n");
}

TEST(ErrorReportTest, OneCauseIsIndentedWithoutNumber) {
  const Error e =
      Error("No such file or directory (os error 2)").context("Failed to read x: /a.json");
  EXPECT_EQ(format_error_report(e),
            "Error: Failed to read x: /a.json\n\nCaused by:\n    No such file or directory (os "
            "error 2)\n");
}

TEST(ErrorReportTest, SeveralCausesAreNumberedRightAligned) {
  Error e("Address already in use (os error 98)");
  e = std::move(e).context("error creating server listener: Address already in use (os error 98)");
  e = std::move(e).context("transport error");
  EXPECT_EQ(format_error_report(e),
            "Error: transport error\n\nCaused by:\n"
            "    0: error creating server listener: Address already in use (os error 98)\n"
            "    1: Address already in use (os error 98)\n");
}

TEST(ErrorReportTest, TwoDigitNumbersKeepTheColumn) {
  Error e("c11");
  // Contexts c10 down to c0 are added, so c0 is the top message and c1..c11 become causes 0..10.
  // Numbers are right-aligned, so cause 9 gets four leading spaces and cause 10 gets three.
  for (int i = 10; i >= 0; --i) e = std::move(e).context("c" + std::to_string(i));
  const std::string report = format_error_report(e);
  EXPECT_NE(report.find("\n    9: c10\n   10: c11\n"), std::string::npos) << report;
}

TEST(ErrorReportTest, MultiLineCausesIndentTheirFurtherLines) {
  // Further lines of a numbered cause line up under the text after "N: " (seven spaces); those of
  // a lone cause keep its four-space indent.
  const Error numbered = Error("inner\nsecond").context("middle\nnext").context("outer");
  EXPECT_EQ(
      format_error_report(numbered),
      "Error: outer\n\nCaused by:\n    0: middle\n       next\n    1: inner\n       second\n");
  const Error single = Error("line one\nline two").context("outer");
  EXPECT_EQ(format_error_report(single),
            "Error: outer\n\nCaused by:\n    line one\n    line two\n");
}

}  // namespace
}  // namespace mirta
