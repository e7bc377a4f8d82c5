// The server's threads: one event loop per worker thread. A connection lives on one
// loop for its whole life and its calls run there too, so the common path never
// wakes another thread. Thread-safe; lives as long as any server or connection holds it.
#pragma once

#include "grpc/asio.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace mirta::grpc {

class Runtime {
 public:
  // Starts `workers` loop threads.
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The loop for the next connection: each in turn.
  asio::io_context& next_loop();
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
};

// Processors in this process's affinity mask (at least 1).
unsigned available_processors();

// The worker-thread runtime (one worker per processor available to the process).
// Ends the process abnormally with a message containing "Failed building the Runtime"
// if it cannot be created.
std::shared_ptr<Runtime> make_runtime();

}  // namespace mirta::grpc
