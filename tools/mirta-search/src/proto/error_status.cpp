/*
 * Chooses the gRPC status for a failed operation's Error from its code alone.
 */
#include "proto/error_status.h"

#include <string>

namespace mirta::proto {
namespace {

constexpr const char* kSearchFailed = "search failed: ";

grpc::Status with_code(grpc::StatusCode code, const Error& error) {
  return grpc::Status{code, error.message(), {}};
}

}  // namespace

grpc::Status status_for(const Error& error) {
  using grpc::StatusCode;
  // Caller-facing codes return at once. The three internal kinds break out to the shared INTERNAL
  // answer below, which also catches any code value outside the listed cases.
  switch (error.code()) {
    case ErrorCode::kInvalidArgument:
      return with_code(StatusCode::kInvalidArgument, error);
    case ErrorCode::kNotFound:
      return with_code(StatusCode::kNotFound, error);
    case ErrorCode::kFailedPrecondition:
      return with_code(StatusCode::kFailedPrecondition, error);
    case ErrorCode::kResourceExhausted:
      return with_code(StatusCode::kResourceExhausted, error);
    case ErrorCode::kInternal:
    case ErrorCode::kCorrupt:
    case ErrorCode::kIo:
      break;
  }
  // The fixed prefix goes before the message, so a kIo error with message "disk" answers INTERNAL
  // "search failed: disk".
  return grpc::Status{StatusCode::kInternal, kSearchFailed + error.message(), {}};
}

}  // namespace mirta::proto
