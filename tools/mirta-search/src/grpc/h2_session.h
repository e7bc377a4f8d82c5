// The HTTP/2 server side of one connection and the unary gRPC calls on it, without
// a socket: received bytes go in, bytes to send come out. Operations and deadline
// timers are handed to the SessionHost. Request bytes held in partial messages and
// unsent responses are kept within the connection's budgets by its SessionBudget.
// Frames on streams the client has closed are answered with STREAM_CLOSED.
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
#include "grpc/closed_streams.h"
#include "grpc/service.h"
#include "grpc/session_budget.h"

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

class H2Session final : private BudgetedSession {
 public:
  // A server session with its SETTINGS and connection window update queued, held to
  // `budgets` (whose process-wide sums must outlive it).
  static Result<std::unique_ptr<H2Session>> create(const Service& service, SessionHost& host,
                                                   const TransportBudgets& budgets);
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
  bool wants_input() const { return budget_.wants_input(); }

  // Whether the client's preface and first SETTINGS frame have arrived.
  bool handshake_done() const { return settings_received_; }

  // Most bytes of requests and responses this session held at one time.
  std::size_t peak_held() const { return budget_.peak_held(); }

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

  void on_data(Stream* stream, std::int32_t stream_id, std::span<const std::byte> data);
  void release_response(Stream& stream);
  bool refuse_closed_stream_frame(std::uint8_t frame_type);

  // What the budget asks of the session.
  BudgetedStream* find_budgeted(std::int32_t stream_id) override;
  void each_budgeted(const std::function<void(BudgetedStream&)>& visit) override;
  void return_stream_credit(std::int32_t stream_id, std::size_t bytes) override;
  void return_connection_credit(std::size_t bytes) override;
  bool connection_window_spent() const override;
  std::size_t queued_frames() const override;
  void run_call(BudgetedStream& stream) override;
  void drop_request(BudgetedStream& stream, const std::string& message) override;

  const Service& service_;
  SessionHost& host_;
  nghttp2_session* session_ = nullptr;
  SessionBudget budget_;
  bool settings_received_ = false;
  std::size_t peak_queued_ = 0;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  // Streams recently closed after the client's side, and where their frames would be.
  ClosedStreams closed_;
  FrameScanner scanner_;
  // A frame arrived on a closed stream: the connection ends with its GOAWAY, and
  // nothing more the client sends is read.
  bool refused_ = false;
  // Where send() collects frames, and up to how many bytes, while it runs.
  std::vector<std::uint8_t>* send_out_ = nullptr;
  std::size_t send_limit_ = 0;
  // Closed streams kept for reuse, so a busy connection allocates little per call.
  std::vector<std::unique_ptr<Stream>> spare_;
};

}  // namespace mirta::grpc
