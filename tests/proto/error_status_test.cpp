// Error codes become gRPC statuses in one place: the code decides, the text passes on.
#include "proto/error_status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mirta::proto {
namespace {

using grpc::StatusCode;

// status_for picks the gRPC code from the kind of error. The plain, corrupt and errno kinds all
// become kInternal with "search failed: " in front, while the other kinds pass their text
// unchanged. When context was added, the status text is that context and not the inner message, as
// the errno and failed_precondition rows show.
TEST(ErrorStatus, CodeChoosesTheStatus) {
  struct Case {
    Error error;
    StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {Error("failed to fill whole buffer"), StatusCode::kInternal,
       "search failed: failed to fill whole buffer"},
      {Error::corrupt("token dictionary is corrupt"), StatusCode::kInternal,
       "search failed: token dictionary is corrupt"},
      {Error::from_errno(ENOENT).context("open docs.bin"), StatusCode::kInternal,
       "search failed: open docs.bin"},
      {Error::invalid_argument("min_power_kw is NaN"), StatusCode::kInvalidArgument,
       "min_power_kw is NaN"},
      {Error::not_found("no such overlay"), StatusCode::kNotFound, "no such overlay"},
      {Error::failed_precondition("rebuild it").context("reverse lookup"),
       StatusCode::kFailedPrecondition, "reverse lookup"},
      {Error::resource_exhausted("too many"), StatusCode::kResourceExhausted, "too many"},
  };
  // Each row also requires empty metadata on the status.
  for (const Case& c : cases) {
    const grpc::Status status = status_for(c.error);
    EXPECT_EQ(status.code, c.code) << c.message;
    EXPECT_EQ(status.message, c.message);
    EXPECT_TRUE(status.metadata.empty());
  }
}

}  // namespace
}  // namespace mirta::proto
