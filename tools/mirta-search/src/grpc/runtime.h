// The server's threads: one event loop per worker thread. A connection lives on one
// loop for its whole life and its calls run there too, so the common path never
// wakes another thread. A call that declares it blocks for long goes to a small
// pool instead (the one named hand-off), so it does not hold up the timers and
// sockets of its loop. Thread-safe; lives as long as any server or connection holds it.
#pragma once

#include "grpc/asio.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace mirta::grpc {

class Runtime {
 public:
  // Starts `workers` loop threads and a pool of `workers` threads for blocking calls.
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The loop for the next connection: each in turn.
  asio::io_context& next_loop();
  asio::thread_pool& blocking() { return blocking_; }
  unsigned workers() const { return workers_; }

 private:
  struct Loop {
    // One thread runs each loop.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  };

  void stop();

  unsigned workers_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
  asio::thread_pool blocking_;
};

// Processors in this process's affinity mask (at least 1).
unsigned available_processors();

}  // namespace mirta::grpc
