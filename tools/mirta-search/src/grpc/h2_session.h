// The HTTP/2 server side of one connection and the unary gRPC calls on it, without
// a socket: received bytes go in, bytes to send come out. Operations and deadline
// timers are handed to the SessionHost. Request bytes held in partial messages and
// unsent responses are kept within the connection's budgets (budget.h): flow-control
// credit is returned only as budget allows, and calls wait for response room.
// Used from the connection's loop only.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "grpc/budget.h"
#include "grpc/call_job.h"
#include "grpc/service.h"

namespace mirta::grpc {

// What a session needs from the connection that drives it.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Runs job->run() outside the session's callbacks, then hands the job back
  // through H2Session::call_finished on the connection's loop.
  virtual void run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) = 0;
  // Calls H2Session::deadline_expired(stream_id) after `timeout` unless disarmed.
  virtual void arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds timeout) = 0;
  virtual void disarm_deadline(std::int32_t stream_id) = 0;
};

class H2Session {
 public:
  // A server session with its SETTINGS and connection window update queued.
  static Result<std::unique_ptr<H2Session>> create(
      const Service& service, SessionHost& host,
      const TransportBudgets& budgets = default_budgets());
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Processes received bytes; false when the connection must close at once
  // (bad client preface, flooding, or another fatal session error).
  bool receive(std::span<const std::uint8_t> data);

  // Appends frames ready to send while `out` holds fewer than `limit` bytes;
  // false on a fatal session error.
  bool send(std::vector<std::uint8_t>& out, std::size_t limit);

  // Whether the session still wants to read or write; the connection ends when not.
  bool alive() const;

  // Whether the connection should read more: false while too many calls wait for
  // their responses to find room.
  bool wants_input() const;

  // Whether the client's preface and first SETTINGS frame have arrived.
  bool handshake_done() const { return settings_received_; }

  // Most bytes of requests and responses this session held at one time.
  std::size_t peak_held() const { return peak_held_; }

  // Most frames that waited for the socket at one time.
  std::size_t peak_queued() const { return peak_queued_; }

  // The operation of `stream_id` ended; its response or status is sent unless the
  // stream has gone or its deadline already answered it.
  void call_finished(std::int32_t stream_id, const std::shared_ptr<CallJob>& job);

  // The client's deadline for `stream_id` passed.
  void deadline_expired(std::int32_t stream_id);

 private:
  struct Stream;
  struct Callbacks;

  H2Session(const Service& service, SessionHost& host, const TransportBudgets& budgets);

  Stream* find(std::int32_t stream_id) const;
  Stream& open_stream(std::int32_t stream_id);
  void close_stream(std::int32_t stream_id);
  void on_request_header(Stream& stream, std::string_view name, std::string_view value);
  void start_call(Stream& stream);
  void end_body(Stream& stream);
  void respond(Stream& stream);
  void respond_status(Stream& stream, const Status& status, bool after_headers = false);
  void after_response(Stream& stream);
  void finish(Stream& stream);

  // Budgets (h2_budget.cpp).
  void on_data(Stream* stream, std::int32_t stream_id, std::span<const std::byte> data);
  void count_request_bytes(Stream& stream);
  bool requests_over_budget() const;
  void request_admission(Stream& stream);
  void admit(Stream& stream);
  void drop_admission(Stream& stream);
  void admit_waiting();
  void return_credit();
  void relieve_deadlock();
  void hold_response(Stream& stream);
  void release_response(Stream& stream);
  bool responses_over_budget() const;
  bool may_start_call() const;
  void start_or_park(Stream& stream);
  void resume_parked();
  void release_request(Stream& stream);
  void note_peak();

  const Service& service_;
  SessionHost& host_;
  TransportBudgets budgets_;
  nghttp2_session* session_ = nullptr;
  bool settings_received_ = false;
  // Request bytes held in partial messages, the lengths of admitted messages, and
  // received bytes whose connection credit is held back.
  std::size_t request_held_ = 0;
  std::size_t admitted_ = 0;
  std::size_t connection_owed_ = 0;
  std::deque<std::int32_t> waiting_;
  std::size_t waiting_count_ = 0;
  // Encoded responses not yet sent, and calls waiting for room for theirs.
  std::size_t response_held_ = 0;
  std::deque<std::int32_t> parked_;
  std::size_t parked_count_ = 0;
  std::size_t running_ = 0;
  std::size_t peak_held_ = 0;
  std::size_t peak_queued_ = 0;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  // Where send() collects frames, and up to how many bytes, while it runs.
  std::vector<std::uint8_t>* send_out_ = nullptr;
  std::size_t send_limit_ = 0;
  // Closed streams kept for reuse, so a busy connection allocates little per call.
  std::vector<std::unique_ptr<Stream>> spare_;
};

}  // namespace mirta::grpc
