#include "grpc/session_budget.h"

#include <algorithm>

namespace mirta::grpc {

void BudgetedStream::reset_budget() {
  id = 0;
  reader.reset();
  held = 0;
  admitted = 0;
  waiting = false;
  stream_owed = 0;
  response_held = 0;
  parked = false;
}

SessionBudget::SessionBudget(const TransportBudgets& budgets, BudgetedSession& session)
    : budgets_(budgets), session_(session) {}

void SessionBudget::on_body(BudgetedStream& stream, std::size_t bytes) {
  count_request_bytes(stream);
  if (stream.held == 0) {
    // No message of this stream is partial any more.
    session_.return_stream_credit(stream.id, bytes);
    session_.return_connection_credit(bytes);
    if (stream.stream_owed > 0) {
      session_.return_stream_credit(stream.id, stream.stream_owed);
      stream.stream_owed = 0;
    }
    drop_admission(stream);
    return;
  }
  if (stream.admitted == 0 && !stream.waiting) request_admission(stream);
  if (stream.admitted > 0) {
    session_.return_stream_credit(stream.id, bytes);
  } else {
    stream.stream_owed += bytes;
  }
  if (requests_over_budget()) {
    connection_owed_ += bytes;
  } else {
    session_.return_connection_credit(bytes);
  }
  note_peak();
}

void SessionBudget::count_request_bytes(BudgetedStream& stream) {
  const std::size_t now = stream.reader.buffered();
  if (now > stream.held) {
    request_held_ += now - stream.held;
    budgets_.process_requests->take(now - stream.held);
  } else {
    request_held_ -= stream.held - now;
    budgets_.process_requests->give(stream.held - now);
  }
  stream.held = now;
}

bool SessionBudget::requests_over_budget() const {
  return request_held_ > budgets_.connection_request_bytes ||
         (request_held_ > 0 && budgets_.process_requests->exceeded());
}

// A message that fits beside the admitted ones gets its stream credit at once; the
// others keep what their initial window let them send until room is made.
void SessionBudget::request_admission(BudgetedStream& stream) {
  const std::size_t length = stream.reader.message_length();
  if (admitted_ + length <= budgets_.admitted_request_bytes) {
    admit(stream);
    return;
  }
  stream.waiting = true;
  ++waiting_count_;
  waiting_.push_back(stream.id);
  // Streams that stopped waiting stay in the queue until they reach its front; behind
  // a long wait they are swept out here.
  if (waiting_.size() > 2 * waiting_count_ + 64) {
    std::erase_if(waiting_, [this](std::int32_t id) {
      const BudgetedStream* s = session_.find_budgeted(id);
      return s == nullptr || !s->waiting;
    });
  }
}

void SessionBudget::drop_admission(BudgetedStream& stream) {
  if (stream.admitted > 0) {
    admitted_ -= stream.admitted;
    stream.admitted = 0;
  }
  if (stream.waiting) {
    stream.waiting = false;
    --waiting_count_;
  }
  admit_waiting();
  return_credit();
}

void SessionBudget::admit_waiting() {
  while (!waiting_.empty()) {
    BudgetedStream* stream = session_.find_budgeted(waiting_.front());
    if (stream == nullptr || !stream->waiting) {
      waiting_.pop_front();
      continue;
    }
    const std::size_t length = stream->reader.message_length();
    if (admitted_ + length > budgets_.admitted_request_bytes) return;
    waiting_.pop_front();
    stream->waiting = false;
    --waiting_count_;
    admit(*stream);
    if (stream->stream_owed > 0) {
      session_.return_stream_credit(stream->id, stream->stream_owed);
      stream->stream_owed = 0;
    }
  }
}

// The message's room is taken in one piece: it is budgeted in full already.
void SessionBudget::admit(BudgetedStream& stream) {
  stream.admitted = stream.reader.message_length();
  admitted_ += stream.admitted;
  stream.reader.reserve_message();
  count_request_bytes(stream);
}

void SessionBudget::return_credit() {
  if (connection_owed_ > 0 && !requests_over_budget()) {
    session_.return_connection_credit(connection_owed_);
    connection_owed_ = 0;
  }
}

// The client waits for credit and the session for bytes. The stream holding the most is
// answered so that the others can go on; a waiting one first, since the admitted ones
// finish once credit flows again.
void SessionBudget::relieve_deadlock() {
  while (connection_owed_ > 0 && session_.connection_window_spent()) {
    BudgetedStream* largest = nullptr;
    session_.each_budgeted([&largest](BudgetedStream& stream) {
      if (stream.held == 0) return;
      if (largest == nullptr || stream.waiting > largest->waiting ||
          (stream.waiting == largest->waiting && stream.held > largest->held)) {
        largest = &stream;
      }
    });
    if (largest == nullptr) {
      session_.return_connection_credit(connection_owed_);
      connection_owed_ = 0;
      return;
    }
    session_.drop_request(*largest, "request dropped: the connection holds " +
                                        std::to_string(request_held_) +
                                        " bytes of unfinished requests, over its memory budget");
  }
}

void SessionBudget::hold_response(BudgetedStream& stream, std::size_t bytes) {
  stream.response_held = bytes;
  response_held_ += bytes;
  budgets_.process_responses->take(bytes);
  note_peak();
}

void SessionBudget::release_response(BudgetedStream& stream) {
  if (stream.response_held == 0) return;
  response_held_ -= stream.response_held;
  budgets_.process_responses->give(stream.response_held);
  stream.response_held = 0;
}

bool SessionBudget::responses_over_budget() const {
  return response_held_ > budgets_.connection_response_bytes ||
         (response_held_ > 0 && budgets_.process_responses->exceeded());
}

// Calls start in arrival order; while this connection's unsent responses are over
// budget they wait, since their client is not reading what it already has.
void SessionBudget::start_or_park(BudgetedStream& stream) {
  if (parked_count_ > 0 || !may_start_call()) {
    stream.parked = true;
    ++parked_count_;
    parked_.push_back(stream.id);
    return;
  }
  ++running_;
  session_.run_call(stream);
}

bool SessionBudget::may_start_call() const {
  return running_ < budgets_.running_calls && !responses_over_budget();
}

void SessionBudget::resume_parked() {
  while (parked_count_ > 0 && !parked_.empty() && may_start_call()) {
    const std::int32_t id = parked_.front();
    parked_.pop_front();
    BudgetedStream* stream = session_.find_budgeted(id);
    if (stream == nullptr || !stream->parked) continue;
    stream->parked = false;
    --parked_count_;
    ++running_;
    session_.run_call(*stream);
  }
  if (parked_count_ == 0) parked_.clear();
}

bool SessionBudget::wants_input() const {
  return parked_count_ < budgets_.parked_calls && session_.queued_frames() < budgets_.queued_frames;
}

void SessionBudget::release_request(BudgetedStream& stream) {
  if (stream.parked) {
    stream.parked = false;
    --parked_count_;
  }
  stream.reader.reset();
  count_request_bytes(stream);
  // Its stream credit no longer matters; the client is told to stop or has stopped.
  stream.stream_owed = 0;
  drop_admission(stream);
}

void SessionBudget::note_peak() {
  peak_held_ = std::max(peak_held_, request_held_ + response_held_);
}

}  // namespace mirta::grpc
