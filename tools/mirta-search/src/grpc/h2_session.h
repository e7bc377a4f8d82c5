// The HTTP/2 server side of one connection and the unary gRPC calls on it, without
// a socket: received bytes go in, bytes to send come out. Operations and deadline
// timers are handed to the SessionHost. Used from the connection's strand only.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "grpc/call_job.h"
#include "grpc/service.h"

namespace mirta::grpc {

// What a session needs from the connection that drives it.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Runs job->run() away from the connection's strand, then hands the job back
  // through H2Session::call_finished on the strand.
  virtual void run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) = 0;
  // Calls H2Session::deadline_expired(stream_id) after `timeout` unless disarmed.
  virtual void arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds timeout) = 0;
  virtual void disarm_deadline(std::int32_t stream_id) = 0;
};

class H2Session {
 public:
  // A server session with its SETTINGS and connection window update queued.
  static Result<std::unique_ptr<H2Session>> create(const Service& service, SessionHost& host);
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

  // The operation of `stream_id` ended; its response or status is sent unless the
  // stream has gone or its deadline already answered it.
  void call_finished(std::int32_t stream_id, const std::shared_ptr<CallJob>& job);

  // The client's deadline for `stream_id` passed.
  void deadline_expired(std::int32_t stream_id);

 private:
  struct Stream;
  struct Callbacks;

  H2Session(const Service& service, SessionHost& host);

  Stream* find(std::int32_t stream_id) const;
  Stream& open_stream(std::int32_t stream_id);
  void close_stream(std::int32_t stream_id);
  void on_request_header(Stream& stream, std::string_view name, std::string_view value);
  void start_call(Stream& stream);
  void on_body(Stream& stream, std::span<const std::byte> data);
  void end_body(Stream& stream);
  void respond(Stream& stream);
  void respond_status(Stream& stream, const Status& status, bool after_headers = false);
  void after_response(Stream& stream);
  void finish(Stream& stream);

  const Service& service_;
  SessionHost& host_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  // Closed streams kept for reuse, so a busy connection allocates little per call.
  std::vector<std::unique_ptr<Stream>> spare_;
};

}  // namespace mirta::grpc
