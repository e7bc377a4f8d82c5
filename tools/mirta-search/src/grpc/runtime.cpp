/*
 * Each Loop's work guard keeps its io_context's run() blocking on its thread until stop() resets
 * the guards, stops the contexts and joins every thread.
 */
#include "grpc/runtime.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace mirta::grpc {

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only processors this process may use; hardware_concurrency, and then
  // 1, are fallbacks.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

Runtime::Runtime(unsigned workers) : workers_(workers) {
  try {
    loops_.reserve(workers);
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      loops_.push_back(std::make_unique<Loop>());
      // The thread keeps a raw Loop pointer, which stays valid because the unique_ptr keeps the
      // Loop at one address.
      threads_.emplace_back([loop = loops_.back().get()] { loop->io.run(); });
    }
  } catch (...) {
    // Threads already started must be joined before the members go away.
    stop();
    throw;
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

asio::io_context& Runtime::next_loop() {
  // A relaxed counter is enough for spreading: with 4 loops, successive calls get 0, 1, 2, 3, 0
  // and so on.
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io;
}

std::shared_ptr<Runtime> make_runtime() {
  try {
    return std::make_shared<Runtime>(available_processors());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::abort();
  }
}

}  // namespace mirta::grpc
