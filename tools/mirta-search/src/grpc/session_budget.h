// The memory budget of one HTTP/2 session: request bytes held in partial messages and
// encoded responses not yet sent, counted per stream, per connection and in the
// process-wide sums (budget.h). A session at its budget pushes back on its client
// through flow control or by not starting calls, never by holding more: credit for
// received bytes is returned only as the budget allows, large messages are admitted a
// few at a time, and calls wait for room for their responses. The session owns its
// streams and tells the budget what happens to them; the budget asks the session, through
// BudgetedSession, to return credit, start calls and drop requests. Used from the
// connection's loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "grpc/budget.h"
#include "grpc/frame_reader.h"

namespace mirta::grpc {

// What the budget keeps of one stream; the session's own stream state extends it.
struct BudgetedStream {
  // Back to the state of a stream not yet opened (id and reader included).
  void reset_budget();

  std::int32_t id = 0;
  // The request's messages as they arrive; what it buffers is what the stream holds.
  FrameReader reader;
  // Request bytes this stream holds (counted in the budgets), the length admitted for
  // its message (0 when not admitted), and received bytes whose stream credit waits for
  // admission.
  std::size_t held = 0;
  std::size_t admitted = 0;
  bool waiting = false;
  std::size_t stream_owed = 0;
  // Bytes of the encoded response not yet released.
  std::size_t response_held = 0;
  // The request is complete; the call waits for its turn or for response room.
  bool parked = false;
};

// What the budget needs from the session it serves.
class BudgetedSession {
 public:
  virtual ~BudgetedSession() = default;
  // The stream, or nullptr once it has closed.
  virtual BudgetedStream* find_budgeted(std::int32_t stream_id) = 0;
  // Calls `visit` for each open stream.
  virtual void each_budgeted(const std::function<void(BudgetedStream&)>& visit) = 0;
  // Returns flow-control credit for `bytes` received on the stream, or on the connection.
  virtual void return_stream_credit(std::int32_t stream_id, std::size_t bytes) = 0;
  virtual void return_connection_credit(std::size_t bytes) = 0;
  // Whether the client has no connection credit left to send with.
  virtual bool connection_window_spent() const = 0;
  // Frames waiting for the socket.
  virtual std::size_t queued_frames() const = 0;
  // Hands the stream's complete call to the host to run.
  virtual void run_call(BudgetedStream& stream) = 0;
  // Ends the stream's call with RESOURCE_EXHAUSTED and `message`; its request is released.
  virtual void drop_request(BudgetedStream& stream, const std::string& message) = 0;
};

class SessionBudget {
 public:
  SessionBudget(const TransportBudgets& budgets, BudgetedSession& session);

  // `bytes` of the stream's body went into its reader: counts what it holds now, and
  // returns their credit as the budget allows.
  void on_body(BudgetedStream& stream, std::size_t bytes);

  // Over budget with the connection window used up no partial message can complete:
  // drops the stream that holds the most until credit can flow again.
  void relieve_deadlock();

  // The stream's encoded response of `bytes` waits to be sent; released once its last
  // byte is written or the stream closes.
  void hold_response(BudgetedStream& stream, std::size_t bytes);
  void release_response(BudgetedStream& stream);

  // Starts the stream's complete call now, or parks it until it may start.
  void start_or_park(BudgetedStream& stream);
  // A started call's operation ended.
  void call_ended() { --running_; }
  // Starts parked calls in arrival order while they may start.
  void resume_parked();

  // The stream is answered or gone: what its request held goes back.
  void release_request(BudgetedStream& stream);

  // Whether the connection should read more: false while too many calls wait or too
  // many frames wait for the socket.
  bool wants_input() const;

  // Most bytes of requests and responses held at one time.
  std::size_t peak_held() const { return peak_held_; }

 private:
  void count_request_bytes(BudgetedStream& stream);
  bool requests_over_budget() const;
  void request_admission(BudgetedStream& stream);
  void admit(BudgetedStream& stream);
  void drop_admission(BudgetedStream& stream);
  void admit_waiting();
  void return_credit();
  bool responses_over_budget() const;
  bool may_start_call() const;
  void note_peak();

  TransportBudgets budgets_;
  BudgetedSession& session_;
  // Request bytes held in partial messages, the lengths of admitted messages, and
  // received bytes whose connection credit is held back.
  std::size_t request_held_ = 0;
  std::size_t admitted_ = 0;
  std::size_t connection_owed_ = 0;
  std::deque<std::int32_t> waiting_;
  std::size_t waiting_count_ = 0;
  // Encoded responses not yet sent, calls waiting for room for theirs, calls running.
  std::size_t response_held_ = 0;
  std::deque<std::int32_t> parked_;
  std::size_t parked_count_ = 0;
  std::size_t running_ = 0;
  std::size_t peak_held_ = 0;
};

}  // namespace mirta::grpc
