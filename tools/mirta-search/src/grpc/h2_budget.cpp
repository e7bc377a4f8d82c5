// The budget side of H2Session: flow-control credit for request bytes, admission of
// large messages, eviction when a connection would otherwise stall for good, and
// the room for unsent responses.
#include <string>

#include "grpc/h2_session.h"
#include "grpc/h2_stream.h"

namespace mirta::grpc {

void H2Session::on_data(Stream* stream, std::int32_t stream_id, std::span<const std::byte> data) {
  const std::size_t n = data.size();
  if (stream == nullptr || stream->phase != Stream::Phase::kBody) {
    // Dropped at once: nothing is held for it.
    nghttp2_session_consume(session_, stream_id, n);
    return;
  }
  if (auto status = stream->reader.feed(data, *stream->call)) {
    respond_status(*stream, *status);
    nghttp2_session_consume(session_, stream_id, n);
    return;
  }
  count_request_bytes(*stream);
  if (stream->held == 0) {
    // No message of this stream is partial any more.
    nghttp2_session_consume(session_, stream_id, n);
    if (stream->stream_owed > 0) {
      nghttp2_session_consume_stream(session_, stream_id, stream->stream_owed);
      stream->stream_owed = 0;
    }
    drop_admission(*stream);
    return;
  }
  if (stream->admitted == 0 && !stream->waiting) request_admission(*stream);
  if (stream->admitted > 0) {
    nghttp2_session_consume_stream(session_, stream_id, n);
  } else {
    stream->stream_owed += n;
  }
  if (requests_over_budget()) {
    connection_owed_ += n;
  } else {
    nghttp2_session_consume_connection(session_, n);
  }
  note_peak();
}

void H2Session::count_request_bytes(Stream& stream) {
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

bool H2Session::requests_over_budget() const {
  return request_held_ > budgets_.connection_request_bytes ||
         (request_held_ > 0 && budgets_.process_requests->exceeded());
}

// A message that fits beside the admitted ones gets its stream credit at once; the
// others keep what their initial window let them send until room is made.
void H2Session::request_admission(Stream& stream) {
  const std::size_t length = stream.reader.message_length();
  if (admitted_ + length <= budgets_.admitted_request_bytes) {
    admit(stream);
  } else {
    stream.waiting = true;
    ++waiting_count_;
    waiting_.push_back(stream.id);
    // Streams that stopped waiting stay in the queue until they reach its front;
    // behind a long wait they are swept out here.
    if (waiting_.size() > 2 * waiting_count_ + 64) {
      std::erase_if(waiting_, [this](std::int32_t id) {
        const Stream* s = find(id);
        return s == nullptr || !s->waiting;
      });
    }
  }
}

void H2Session::drop_admission(Stream& stream) {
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

void H2Session::admit_waiting() {
  while (!waiting_.empty()) {
    Stream* stream = find(waiting_.front());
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
      nghttp2_session_consume_stream(session_, stream->id, stream->stream_owed);
      stream->stream_owed = 0;
    }
  }
}

// The message's room is taken in one piece: it is budgeted in full already.
void H2Session::admit(Stream& stream) {
  stream.admitted = stream.reader.message_length();
  admitted_ += stream.admitted;
  stream.reader.reserve_message();
  count_request_bytes(stream);
}

void H2Session::return_credit() {
  if (connection_owed_ > 0 && !requests_over_budget()) {
    nghttp2_session_consume_connection(session_, connection_owed_);
    connection_owed_ = 0;
  }
}

// Over budget with the connection window used up, no partial message can complete:
// the client waits for credit and the session for bytes. The stream holding the
// most is answered so that the others can go on; a waiting one first, since the
// admitted ones finish once credit flows again.
void H2Session::relieve_deadlock() {
  while (connection_owed_ > 0 && nghttp2_session_get_local_window_size(session_) <= 0) {
    Stream* largest = nullptr;
    for (const auto& [id, stream] : streams_) {
      if (stream->held == 0) continue;
      if (largest == nullptr || stream->waiting > largest->waiting ||
          (stream->waiting == largest->waiting && stream->held > largest->held)) {
        largest = stream.get();
      }
    }
    if (largest == nullptr) {
      nghttp2_session_consume_connection(session_, connection_owed_);
      connection_owed_ = 0;
      return;
    }
    respond_status(*largest,
                   Status{StatusCode::kResourceExhausted,
                          "request dropped: the connection holds " + std::to_string(request_held_) +
                              " bytes of unfinished requests, over its memory budget",
                          {}});
  }
}

void H2Session::hold_response(Stream& stream) {
  stream.response_held = stream.job->framed.capacity();
  response_held_ += stream.response_held;
  budgets_.process_responses->take(stream.response_held);
  note_peak();
}

void H2Session::release_response(Stream& stream) {
  if (stream.response_held > 0) {
    response_held_ -= stream.response_held;
    budgets_.process_responses->give(stream.response_held);
    stream.response_held = 0;
  }
  stream.job.reset();
}

bool H2Session::responses_over_budget() const {
  return response_held_ > budgets_.connection_response_bytes ||
         (response_held_ > 0 && budgets_.process_responses->exceeded());
}

// Calls start in arrival order; while this connection's unsent responses are over
// budget they wait, since their client is not reading what it already has.
void H2Session::start_or_park(Stream& stream) {
  if (parked_count_ > 0 || !may_start_call()) {
    stream.parked = true;
    ++parked_count_;
    parked_.push_back(stream.id);
    return;
  }
  ++running_;
  host_.run_call(stream.id, stream.job);
}

bool H2Session::may_start_call() const {
  return running_ < budgets_.running_calls && !responses_over_budget();
}

void H2Session::resume_parked() {
  while (parked_count_ > 0 && !parked_.empty() && may_start_call()) {
    const std::int32_t id = parked_.front();
    parked_.pop_front();
    Stream* stream = find(id);
    if (stream == nullptr || !stream->parked) continue;
    stream->parked = false;
    --parked_count_;
    ++running_;
    host_.run_call(id, stream->job);
  }
  if (parked_count_ == 0) parked_.clear();
}

bool H2Session::wants_input() const {
  return parked_count_ < budgets_.parked_calls &&
         nghttp2_session_get_outbound_queue_size(session_) < budgets_.queued_frames;
}

// The stream is answered or gone: what it held goes back.
void H2Session::release_request(Stream& stream) {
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

void H2Session::note_peak() {
  peak_held_ = std::max(peak_held_, request_held_ + response_held_);
}

}  // namespace mirta::grpc
