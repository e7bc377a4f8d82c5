// ScopeExit: runs a function when the scope ends, on every path out of it (returns of
// errors included). For scratch state kept between calls, which must be left clean
// whatever way a call ends. Not copyable or movable; one thread, like its scope.
#pragma once

#include <utility>

namespace mirta {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace mirta
