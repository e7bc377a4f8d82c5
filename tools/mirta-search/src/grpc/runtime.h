// The server's threads: connection workers running one io_context (each connection
// on its own strand) and a pool of the same size for the operations of calls, so a
// call that blocks on file I/O never holds up a connection. Thread-safe; lives as
// long as any server or connection holds it.
#pragma once

#include "grpc/asio.h"

#include <optional>
#include <thread>
#include <vector>

namespace mirta::grpc {

class Runtime {
 public:
  // Starts `workers` connection threads and a call pool of `workers` threads.
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& calls() { return calls_; }
  unsigned workers() const { return workers_; }

 private:
  unsigned workers_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool calls_;
};

// Processors in this process's affinity mask (at least 1).
unsigned available_processors();

}  // namespace mirta::grpc
