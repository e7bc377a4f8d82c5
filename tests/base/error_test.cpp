/*
 * Checks that Error keeps a chain of messages, outermost context first and the OS text last, and
 * that its code survives added context. Also checks that Result holds either a value or an Error,
 * including Result<void>.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/result.h"

namespace mirta {
namespace {

TEST(ErrorTest, ContextPrependsOutermostMessage) {
  // Each context call puts its message in front, so the chain reads newest, then earlier, then the
  // errno text, and message() gives the first.
  Error e = Error::from_errno(ENOENT).context("Failed to read x: a.json").context("load a.json");
  EXPECT_EQ(e.message(), "load a.json");
  ASSERT_EQ(e.chain().size(), 3u);
  EXPECT_EQ(e.chain()[1], "Failed to read x: a.json");
  EXPECT_EQ(e.chain()[2], "No such file or directory (os error 2)");
}

TEST(ErrorTest, CodeSurvivesContext) {
  EXPECT_EQ(Error("plain").code(), ErrorCode::kInternal);
  EXPECT_EQ(Error::from_errno(EIO).code(), ErrorCode::kIo);
  const Error e = Error::invalid_argument("bbox west is NaN").context("reverse lookup");
  EXPECT_EQ(e.code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(e.message(), "reverse lookup");
  EXPECT_EQ(error_code_name(Error::corrupt("x").code()), "corrupt");
}

TEST(ErrorTest, OsErrorTextNamesTheNumber) {
  EXPECT_EQ(os_error_text(EADDRINUSE), "Address already in use (os error 98)");
}

TEST(ResultTest, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = Error("no");
  EXPECT_EQ(failed.error().message(), "no");
}

}  // namespace
}  // namespace mirta
