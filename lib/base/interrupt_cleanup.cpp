/*
 * Removes a registered path when SIGINT, SIGTERM or SIGHUP arrives, then ends the process as that
 * signal would. start blocks the watched signals in the calling thread and reads them from a
 * signalfd on a watcher thread. That thread also polls an eventfd, which the destructor writes to
 * stop it. On a signal, the thread takes hold() so the path cannot change while it removes it,
 * then raises the signal again with its default action. set_path accepts only a lock that owns
 * this object's mutex_.
 */
#include "base/interrupt_cleanup.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file_handle.h"

namespace mirta {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// A signal the process ignores is left out, so it stays ignored instead of ending the process
// through the watcher.
bool ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A child process being killed at the same time may still add files for a moment.
void remove_tree(const std::string& path) {
  namespace fs = std::filesystem;
  // At most 20 tries 10 ms apart, about 200 ms in all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(path, ec);
    // symlink_status counts a dangling link at path as still present.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Restores the default action and unblocks the signal, which start blocked, so raise ends the
// process with that signal's own status.
[[noreturn]] void end_as_signal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal did not end the process
}

}  // namespace

struct InterruptCleanup::Watcher {
  sigset_t watched{};
  sigset_t previous{};
  FileHandle signals;
  FileHandle stop;
  std::thread thread;
};

Result<std::unique_ptr<InterruptCleanup>> InterruptCleanup::start() {
  std::unique_ptr<InterruptCleanup> cleanup(new InterruptCleanup());
  auto watcher = std::make_unique<Watcher>();
  sigemptyset(&watcher->watched);
  for (int signal : kStopSignals) {
    if (!ignored(signal)) sigaddset(&watcher->watched, signal);
  }
  // Created before any mask change, so failing here has no mask to restore.
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return Error::from_errno(errno).context("watch for interruptions");
  watcher->stop = FileHandle(stop);
  ::pthread_sigmask(SIG_BLOCK, &watcher->watched, &watcher->previous);
  const int signals = ::signalfd(-1, &watcher->watched, SFD_CLOEXEC);
  if (signals < 0) {
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &watcher->previous, nullptr);
    return Error::from_errno(err).context("watch for interruptions");
  }
  watcher->signals = FileHandle(signals);
  InterruptCleanup* self = cleanup.get();
  // The thread uses the raw descriptors; the handles in the watcher keep them open until the
  // destructor has joined it.
  watcher->thread = std::thread([self, signals, stop] {
    std::array<pollfd, 2> fds{{{signals, POLLIN, 0}, {stop, POLLIN, 0}}};
    while (true) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is checked first, so the thread exits even if a signal is pending at the same time.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      // A short or failed read goes back to polling.
      if (::read(signals, &info, sizeof info) != sizeof info) continue;
      {
        auto held = self->hold();
        if (!self->path_.empty()) remove_tree(self->path_);
      }
      end_as_signal(static_cast<int>(info.ssi_signo));
    }
  });
  cleanup->watcher_ = std::move(watcher);
  return cleanup;
}

InterruptCleanup::~InterruptCleanup() {
  const uint64_t one = 1;
  // Writing 1 wakes the poll through the stop descriptor.
  if (::write(watcher_->stop.fd(), &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow, which one write cannot cause.
  }
  watcher_->thread.join();
  // A signal that came after the watcher stopped is delivered now, as without us.
  ::pthread_sigmask(SIG_SETMASK, &watcher_->previous, nullptr);
}

void InterruptCleanup::set_path(const std::unique_lock<std::mutex>& held, std::string path) {
  // The lock must own this object's mutex_; any other lock aborts the process.
  if (held.mutex() != &mutex_ || !held.owns_lock()) std::abort();  // a caller's bug
  path_ = std::move(path);
}

}  // namespace mirta
