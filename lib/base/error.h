// Error values shared by the whole codebase. An Error carries a chain of messages,
// outermost first, and a code that says what kind of failure it is; callers add
// context with `context`, callees never guess it. The edge of a program (a gRPC status,
// an exit status) maps codes in one place and never parses the text.
// Errors and Results are plain values: safe to move between threads, not to share mutably.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirta {

enum class ErrorCode : std::uint8_t {
  kInternal,            // a fault of ours, or nothing more specific is known
  kInvalidArgument,     // the caller's input is wrong; retrying it unchanged fails again
  kNotFound,            // what the caller named does not exist
  kFailedPrecondition,  // the data cannot answer this until an operator acts (rebuild, replace)
  kCorrupt,             // a file's content breaks its format
  kIo,                  // the operating system refused or failed an operation
  kResourceExhausted,   // a limit or budget is spent
};

// The code's name in snake case ("invalid_argument"), for logs and tests.
std::string_view error_code_name(ErrorCode code);

class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::kInternal) : code_(code) {
    chain_.push_back(std::move(message));
  }

  static Error invalid_argument(std::string message) {
    return Error(std::move(message), ErrorCode::kInvalidArgument);
  }
  static Error not_found(std::string message) {
    return Error(std::move(message), ErrorCode::kNotFound);
  }
  static Error failed_precondition(std::string message) {
    return Error(std::move(message), ErrorCode::kFailedPrecondition);
  }
  static Error corrupt(std::string message) {
    return Error(std::move(message), ErrorCode::kCorrupt);
  }
  static Error resource_exhausted(std::string message) {
    return Error(std::move(message), ErrorCode::kResourceExhausted);
  }

  // The operating system's text for an errno value followed by " (os error N)",
  // e.g. "No such file or directory (os error 2)"; code kIo.
  static Error from_errno(int errnum);

  // Wraps this error: `outer` becomes the outermost message, the old chain its causes.
  // The code stays the cause's: context says where, not what kind.
  Error context(std::string outer) &&;

  const std::string& message() const { return chain_.front(); }
  // All messages, outermost first; size() - 1 causes follow the message.
  const std::vector<std::string>& chain() const { return chain_; }
  ErrorCode code() const { return code_; }

 private:
  std::vector<std::string> chain_;
  ErrorCode code_;
};

// "Text (os error N)" for an errno value, as used in Error::from_errno.
std::string os_error_text(int errnum);

}  // namespace mirta
