// Error values shared by the whole codebase. An Error carries a chain of messages,
// outermost first; callers add context with `context`, callees never guess it.
// Errors and Results are plain values: safe to move between threads, not to share mutably.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirta {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The operating system's text for an errno value followed by " (os error N)",
  // e.g. "No such file or directory (os error 2)".
  static Error from_errno(int errnum);

  // Wraps this error: `outer` becomes the outermost message, the old chain its causes.
  Error context(std::string outer) &&;

  const std::string& message() const { return chain_.front(); }
  // All messages, outermost first; size() - 1 causes follow the message.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

// "Text (os error N)" for an errno value, as used in Error::from_errno.
std::string os_error_text(int errnum);

}  // namespace mirta
