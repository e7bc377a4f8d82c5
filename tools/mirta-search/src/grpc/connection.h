// One accepted TCP connection: owns its socket and its HTTP/2 session, and runs all
// of their work on the one event loop (thread) its socket belongs to. Operations of
// calls run on that loop too, after the bytes that completed them are processed. A
// client that has not sent its preface and SETTINGS in time is dropped; reading pauses
// while the session wants no input. Counts itself in the process's TransportMemory,
// whose budgets its session is held to. Lives while its socket I/O, timers or calls
// hold it.
#pragma once

#include "grpc/asio.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "grpc/h2_session.h"
#include "grpc/runtime.h"
#include "grpc/transport_memory.h"

namespace mirta::grpc {

class Connection final : public std::enable_shared_from_this<Connection>, private SessionHost {
 public:
  // `socket` belongs to `loop`.
  Connection(std::shared_ptr<Runtime> runtime, std::shared_ptr<TransportMemory> memory,
             std::shared_ptr<const Service> service, asio::io_context& loop,
             asio::ip::tcp::socket socket);

  // Starts serving; returns at once (the work happens on the socket's loop).
  void start();

 private:
  using Executor = asio::io_context::executor_type;

  void read();
  void resume_reading();
  void watch_hangup();
  void flush();
  void close();
  void run_ready();
  void call_done(std::int32_t stream_id, const std::shared_ptr<CallJob>& job);

  void run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) override;
  void arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds timeout) override;
  void disarm_deadline(std::int32_t stream_id) override;

  // Keeps the loop this connection runs on.
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<TransportMemory> memory_;
  std::shared_ptr<const Service> service_;
  asio::ip::tcp::socket socket_;
  Executor loop_;
  std::unique_ptr<H2Session> session_;
  bool closed_ = false;
  bool writing_ = false;
  bool reading_ = false;
  asio::steady_timer handshake_;
  // While reading pauses, looks out for the client hanging up.
  asio::steady_timer hangup_;
  std::array<std::uint8_t, 32768> read_buffer_;
  // Frames being collected, and frames on the wire; swapped, never reallocated.
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> in_flight_;
  std::unordered_map<std::int32_t, asio::steady_timer> deadlines_;
  // Calls whose requests are complete, to run on this loop; `ready_posted_` when a
  // run of them is queued on the loop.
  std::vector<std::pair<std::int32_t, std::shared_ptr<CallJob>>> ready_;
  std::vector<std::pair<std::int32_t, std::shared_ptr<CallJob>>> running_;
  bool ready_posted_ = false;
};

}  // namespace mirta::grpc
