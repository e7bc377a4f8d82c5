/*
 * Turns errno values into text, names error codes, and wraps errors in context. from_errno uses
 * os_error_text, so both give the same text.
 */
#include "base/error.h"

#include <cstring>

namespace mirta {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // Copied into the result before buf goes out of scope.
  std::string out(text);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

Error Error::from_errno(int errnum) { return Error(os_error_text(errnum), ErrorCode::kIo); }

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInternal:
      return "internal";
    case ErrorCode::kInvalidArgument:
      return "invalid_argument";
    case ErrorCode::kNotFound:
      return "not_found";
    case ErrorCode::kFailedPrecondition:
      return "failed_precondition";
    case ErrorCode::kCorrupt:
      return "corrupt";
    case ErrorCode::kIo:
      return "io";
    case ErrorCode::kResourceExhausted:
      return "resource_exhausted";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ErrorCode.
  return "internal";
}

Error Error::context(std::string outer) && {
  // Inserting at the front keeps the chain outermost first, so message() now returns outer.
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

}  // namespace mirta
