// A gRPC status as the transport sends it: code, message and extra metadata headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirta::grpc {

enum class StatusCode : int {
  kOk = 0,
  kCancelled = 1,
  kInvalidArgument = 3,
  kNotFound = 5,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
};

struct Status {
  StatusCode code = StatusCode::kOk;
  std::string message;
  std::vector<std::pair<std::string, std::string>> metadata;
};

}  // namespace mirta::grpc
