// Removes a directory when the process is told to stop (SIGINT, SIGTERM, SIGHUP) and
// then ends the process as the signal would have, so an interrupted run leaves no
// half-written directory behind. While it lives, the signals are blocked in the thread
// that started it, and in every thread started after it, and are taken by a watcher
// thread of its own. Start and destroy it on one thread, before the program starts
// threads of its own; signals the process ignores stay ignored.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace mirta {

class InterruptCleanup {
 public:
  // Starts watching, with nothing to remove until `set_path`.
  static Result<std::unique_ptr<InterruptCleanup>> start();
  ~InterruptCleanup();  // stops watching and restores the thread's signal mask
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // While the lock is held a signal waits: for creating and renaming what `path` names.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  // What a signal removes from now on; `held` is this object's `hold()`.
  void set_path(const std::unique_lock<std::mutex>& held, std::string path);

  struct Watcher;

 private:
  InterruptCleanup() = default;

  std::mutex mutex_;
  std::string path_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace mirta
