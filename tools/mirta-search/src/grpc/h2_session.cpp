/*
 * Runs the server side of one HTTP/2 connection through nghttp2 in memory: receive() feeds client
 * bytes frame by frame, and send() collects outgoing frames into the caller's buffer. The
 * callbacks create a Stream at the start of request HEADERS, keep its path, encoding and timeout,
 * start the call when the HEADERS frame is complete, feed DATA to the stream's reader, and give
 * the finished request to budget_ to run or park. A stream is answered through finish(), which
 * disarms its deadline and returns its request bytes; response bytes go back when the last DATA
 * byte is written or the stream closes. Flow-control credit goes back only through the
 * BudgetedSession overrides at the end, which budget_ calls, and closed Stream objects are kept
 * for reuse up to a fixed count.
 */
#include "grpc/h2_session.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "grpc/h2_stream.h"
#include "grpc/percent.h"
#include "grpc/timeout.h"
#include "grpc/wire.h"

namespace mirta::grpc {

namespace {

// Both windows are 1 MiB: this one is the SETTINGS value for each stream, and the connection
// window is raised to kConnectionWindowSize in create().
constexpr std::uint32_t kInitialWindowSize = 1048576;
constexpr std::uint32_t kConnectionWindowSize = 1048576;
// 16384 is the smallest SETTINGS_MAX_FRAME_SIZE that HTTP/2 permits, so the client's DATA frames
// carry at most 16 KiB each.
constexpr std::uint32_t kMaxFrameSize = 16384;
constexpr std::uint32_t kMaxHeaderListSize = 16777216;
constexpr std::size_t kMaxSpareStreams = 16;
// Every HTTP/2 frame header is 9 bytes; send_response_data copies exactly this many bytes from
// framehd.
constexpr std::size_t kFrameHeaderSize = 9;

// nghttp2_nv takes non-const pointers, hence the const_cast; with NGHTTP2_NV_FLAG_NONE nghttp2
// copies the name and value on submit, so the views only have to live until the submit call
// returns.
nghttp2_nv header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

std::string_view as_view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

// nghttp2 callbacks: each hands off to a named member.
struct H2Session::Callbacks {
  static H2Session& self(void* user_data) { return *static_cast<H2Session*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Only request HEADERS open a stream; a client's trailing HEADERS on an existing stream have
    // another category and open nothing.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).open_stream(frame->hd.stream_id);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_len, const std::uint8_t* value, std::size_t value_len,
                       std::uint8_t, void* user_data) {
    // Fields from client trailers are ignored, so a grpc-timeout or :path sent there has no
    // effect.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    if (Stream* stream = self(user_data).find(frame->hd.stream_id)) {
      self(user_data).on_request_header(*stream, as_view(name, name_len),
                                        as_view(value, value_len));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Any SETTINGS frame from the client that is not an ACK marks the handshake as done; later
    // ones set the flag again, which changes nothing.
    if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
      self(user_data).settings_received_ = true;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    // This runs after on_header has seen every field of the frame. If the same HEADERS frame
    // carries END_STREAM, end_body follows at once, so a request with no body goes straight to
    // reader.finish().
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).start_call(*stream);
    }
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self(user_data).end_body(*stream);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      if (Stream* stream = self(user_data).find(frame->hd.stream_id)) {
        self(user_data).after_response(*stream);
      }
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user_data) {
    // find() returns null for a stream that was never opened or was already closed; on_data still
    // consumes the bytes so they do not hold flow-control credit.
    self(user_data).on_data(self(user_data).find(stream_id), stream_id,
                            {reinterpret_cast<const std::byte*>(data), len});
    return 0;
  }

  static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t,
                             void* user_data) {
    // Still open to nghttp2 here: whether the client had ended or reset its side.
    if (nghttp2_session_get_stream_remote_close(session, stream_id) == 1) {
      // A stream closed after the client ended its side is remembered, so that a later DATA or
      // HEADERS on it is refused in receive() instead of being lost.
      self(user_data).closed_.remember(stream_id);
    }
    self(user_data).close_stream(stream_id);
    return 0;
  }

  // Hands out the framed response of the call's job a frame's worth at a time, without
  // copying it (send_response_data writes it), and queues the OK trailers after it.
  static ssize_t read_response(nghttp2_session* session, std::int32_t stream_id, std::uint8_t*,
                               std::size_t length, std::uint32_t* data_flags,
                               nghttp2_data_source* source, void*) {
    // source->ptr is the Stream that respond() put in the data provider.
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::size_t left = stream.job->framed.size() - stream.sent;
    const std::size_t n = std::min(length, left);
    *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    // The last piece sets EOF with NO_END_STREAM so that END_STREAM travels on the trailers. For
    // example, with 40000 framed bytes and length 16384 the calls return 16384, 16384 and 7232,
    // and the third one queues the trailers. With an empty response, left is 0 and EOF is set on
    // the first call.
    if (n == left) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      const nghttp2_nv trailers[] = {header("grpc-status", "0")};
      if (nghttp2_submit_trailer(session, stream_id, trailers, 1) != 0) {
        // If the trailers cannot be queued, nghttp2 treats this as a failure for this stream only
        // and resets it.
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    }
    return static_cast<ssize_t>(n);
  }

  // Writes one DATA frame of a response into the bytes being collected, straight from
  // the framed response; waits while they already hold the send limit. The response
  // counts against the budget until its last byte is written.
  static int send_response_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd,
                                std::size_t length, nghttp2_data_source* source, void* user_data) {
    H2Session& session = self(user_data);
    std::vector<std::uint8_t>& out = *session.send_out_;
    // The check uses the bytes already in out, so out can pass send_limit_ by up to one frame.
    // WOULDBLOCK makes nghttp2 keep the frame and try again on a later mem_send.
    if (out.size() >= session.send_limit_) return NGHTTP2_ERR_WOULDBLOCK;
    auto& stream = *static_cast<Stream*>(source->ptr);
    const auto* data =
        reinterpret_cast<const std::uint8_t*>(stream.job->framed.data()) + stream.sent;
    // padlen counts the pad-length byte itself. With padlen 5, the pad-length byte holds 4 and is
    // followed by four zero bytes.
    const std::size_t padding = frame->data.padlen;
    out.insert(out.end(), framehd, framehd + kFrameHeaderSize);
    if (padding > 0) out.push_back(static_cast<std::uint8_t>(padding - 1));
    out.insert(out.end(), data, data + length);
    if (padding > 1) out.insert(out.end(), padding - 1, 0);
    stream.sent += length;
    // The copy into out is done, so the framed buffer can go back to the budget and be freed along
    // with the job.
    if (stream.sent == stream.job->framed.size()) session.release_response(stream);
    return 0;
  }
};

Result<std::unique_ptr<H2Session>> H2Session::create(const Service& service, SessionHost& host,
                                                     const TransportBudgets& budgets) {
  // The constructor leaves session_ null when any nghttp2 allocation fails, and that is the only
  // sign of failure.
  std::unique_ptr<H2Session> self(new H2Session(service, host, budgets));
  if (self->session_ == nullptr) return Error("cannot create HTTP/2 session");
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kInitialWindowSize},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrameSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
  };
  // These are only queued here; the first send() writes the SETTINGS frame and the connection
  // WINDOW_UPDATE.
  if (nghttp2_submit_settings(self->session_, NGHTTP2_FLAG_NONE, settings, 3) != 0 ||
      nghttp2_session_set_local_window_size(self->session_, NGHTTP2_FLAG_NONE, 0,
                                            kConnectionWindowSize) != 0) {
    return Error("cannot queue HTTP/2 settings");
  }
  return self;
}

H2Session::H2Session(const Service& service, SessionHost& host, const TransportBudgets& budgets)
    : service_(service), host_(host), budget_(budgets, *this) {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return;
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return;
  }
  // Credit is returned by hand, as the request budgets allow (session_budget.h).
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Closed streams are kept only for the priority tree, which this server ignores;
  // with no stream limit they would pile up for the whole life of a connection.
  // closed_ answers frames on them instead.
  nghttp2_option_set_no_closed_streams(option, 1);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, Callbacks::send_response_data);
  // this becomes the user_data that Callbacks::self casts back.
  if (nghttp2_session_server_new2(&session_, callbacks, this, option) != 0) session_ = nullptr;
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
}

H2Session::~H2Session() {
  // Streams still open give their bytes back to the process-wide budgets.
  for (auto& [id, stream] : streams_) {
    // Every still-open stream gives back its request and response bytes before the nghttp2 session
    // is deleted.
    budget_.release_request(*stream);
    release_response(*stream);
  }
  nghttp2_session_del(session_);
}

bool H2Session::receive(std::span<const std::uint8_t> data) {
  // Fed up to each DATA or HEADERS frame, so that the streams closed by the frames
  // before it are known when it is checked.
  while (!data.empty() && !refused_) {
    const std::size_t n = scanner_.until_stream_frame(data);
    if (n > 0 && nghttp2_session_mem_recv(session_, data.data(), n) < 0) return false;
    data = data.subspan(n);
    // The frame at the front of data has not been fed yet. A frame on a remembered closed stream
    // is refused before nghttp2 sees it, because with no closed streams kept, nghttp2 would not
    // know that stream.
    if (!data.empty() && closed_.contains(scanner_.stream_id()) &&
        !refuse_closed_stream_frame(scanner_.frame_type())) {
      return false;
    }
  }
  // This runs once after the whole input is processed, when the connection window and held bytes
  // reflect every frame just read.
  budget_.relieve_deadlock();
  peak_queued_ = std::max(peak_queued_, nghttp2_session_get_outbound_queue_size(session_));
  return true;
}

bool H2Session::send(std::vector<std::uint8_t>& out, std::size_t limit) {
  // DATA frames of responses are written into `out` from within mem_send.
  send_out_ = &out;
  send_limit_ = limit;
  bool ok = true;
  // The loop ends when out reaches limit, when mem_send has nothing more, or on error. Response
  // DATA can also stop it early through WOULDBLOCK in send_response_data.
  while (out.size() < limit) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // The pointer from mem_send stays valid only until the next mem_send call, so its bytes are
    // copied right away.
    out.insert(out.end(), data, data + n);
  }
  // Cleared so that send_response_data, which runs only inside mem_send, never writes into a
  // buffer that send() no longer owns.
  send_out_ = nullptr;
  if (!ok) return false;
  // Writing responses may have freed response budget, so parked calls get a chance to start.
  budget_.resume_parked();
  return true;
}

// The client sent DATA or HEADERS on a stream after it had ended or reset its side and
// the stream closed: a connection error STREAM_CLOSED, in the words nghttp2 itself uses
// while the stream is still open.
bool H2Session::refuse_closed_stream_frame(std::uint8_t frame_type) {
  // Once set, receive() reads nothing more and alive() depends only on whether the GOAWAY still
  // needs writing.
  refused_ = true;
  const std::string_view why =
      frame_type == NGHTTP2_DATA ? "DATA: stream closed" : "HEADERS: stream closed";
  return nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                               nghttp2_session_get_last_proc_stream_id(session_),
                               NGHTTP2_STREAM_CLOSED,
                               reinterpret_cast<const std::uint8_t*>(why.data()), why.size()) == 0;
}

bool H2Session::alive() const {
  // A refused connection lives only until its GOAWAY is written.
  return (!refused_ && nghttp2_session_want_read(session_) != 0) ||
         nghttp2_session_want_write(session_) != 0;
}

H2Session::Stream* H2Session::find(std::int32_t stream_id) const {
  // Stream user data is set only in open_stream, so streams that are unknown or already closed
  // give null.
  return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, stream_id));
}

H2Session::Stream& H2Session::open_stream(std::int32_t stream_id) {
  std::unique_ptr<Stream> stream;
  // A spare Stream is taken first; reset() already cleared it in close_stream.
  if (spare_.empty()) {
    stream = std::make_unique<Stream>();
  } else {
    stream = std::move(spare_.back());
    spare_.pop_back();
  }
  stream->id = stream_id;
  Stream& ref = *stream;
  streams_[stream_id] = std::move(stream);
  nghttp2_session_set_stream_user_data(session_, stream_id, &ref);
  return ref;
}

void H2Session::close_stream(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  // The host timer is cancelled before the Stream leaves the map or is reset for reuse.
  if (it->second->deadline_armed) host_.disarm_deadline(stream_id);
  std::unique_ptr<Stream> stream = std::move(it->second);
  streams_.erase(it);
  budget_.release_request(*stream);
  release_response(*stream);
  // Once kMaxSpareStreams are kept, further closed Streams are destroyed when the unique_ptr
  // leaves scope.
  if (spare_.size() < kMaxSpareStreams) {
    stream->reset();
    spare_.push_back(std::move(stream));
  }
}

void H2Session::on_request_header(Stream& stream, std::string_view name, std::string_view value) {
  if (name == ":path") {
    stream.path.assign(value);
  } else if (name == "grpc-encoding") {
    // Only the first grpc-encoding counts; has_encoding makes later ones be ignored.
    if (!stream.has_encoding) stream.encoding.assign(value);
    stream.has_encoding = true;
  } else if (name == "grpc-timeout") {
    // If the first grpc-timeout does not parse, timeout stays empty and a later grpc-timeout field
    // is tried.
    if (!stream.timeout) stream.timeout = parse_grpc_timeout(value);
  }
}

void H2Session::start_call(Stream& stream) {
  stream.call = service_.start_call(request_path(stream.path));
  // An unknown path is answered before any body arrives. The phase never becomes kBody, so its
  // DATA is consumed and dropped.
  if (!stream.call) return respond_status(stream, Status{StatusCode::kUnimplemented, {}, {}});
  if (stream.has_encoding) {
    if (auto status = check_request_encoding(stream.encoding))
      return respond_status(stream, *status);
  }
  stream.phase = Stream::Phase::kBody;
  // The deadline is armed only for an accepted call. Until the body ends it covers the upload, and
  // after that the operation.
  if (stream.timeout) {
    stream.deadline_armed = true;
    host_.arm_deadline(stream.id, *stream.timeout);
  }
}

void H2Session::end_body(Stream& stream) {
  stream.request_ended = true;
  // request_ended is recorded even for a stream that was already answered, so that after_response
  // does not reset one the client finished.
  if (stream.phase != Stream::Phase::kBody) return;
  if (auto status = stream.reader.finish()) return respond_status(stream, *status);
  stream.phase = Stream::Phase::kRunning;
  // The call moves into the job, leaving stream.call empty; from here on only the job owns it.
  stream.job = std::make_shared<CallJob>(std::move(stream.call));
  budget_.start_or_park(stream);
}

void H2Session::call_finished(std::int32_t stream_id, const std::shared_ptr<CallJob>& job) {
  // The running count drops for every finished job, including one whose stream is gone.
  budget_.call_ended();
  Stream* stream = find(stream_id);
  // A job that is stale, because the deadline or a close answered the stream first, is dropped
  // here; the job pointer check rules out a job from an earlier use of a recycled Stream.
  if (stream == nullptr || stream->phase != Stream::Phase::kRunning || stream->job != job) return;
  if (job->status) return respond_status(*stream, *job->status, job->status_after_headers);
  budget_.hold_response(*stream, job->framed.capacity());
  respond(*stream);
}

void H2Session::deadline_expired(std::int32_t stream_id) {
  Stream* stream = find(stream_id);
  if (stream == nullptr) return;
  stream->deadline_armed = false;
  // Streams already sending or done are left alone; their answer has been chosen.
  if (stream->phase == Stream::Phase::kBody || stream->phase == Stream::Phase::kRunning) {
    respond_status(*stream, Status{StatusCode::kCancelled, "Timeout expired", {}});
  }
}

void H2Session::respond(Stream& stream) {
  const nghttp2_nv headers[] = {header(":status", "200"),
                                header("content-type", "application/grpc")};
  nghttp2_data_provider body;
  body.source.ptr = &stream;
  body.read_callback = Callbacks::read_response;
  // finish() sets kDone and releases the request bytes, and then the phase is moved on to
  // kSending.
  finish(stream);
  stream.phase = Stream::Phase::kSending;
  if (nghttp2_submit_response(session_, stream.id, headers, 2, &body) != 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
  }
}

void H2Session::respond_status(Stream& stream, const Status& status, bool after_headers) {
  finish(stream);
  const std::string code = std::to_string(static_cast<int>(status.code));
  const std::string message = percent_encode_message(status.message);
  std::vector<nghttp2_nv> fields;
  // This reserves room for the two header fields, grpc-status, a possible grpc-message and one
  // spare entry, plus the metadata.
  fields.reserve(5 + status.metadata.size());
  fields.push_back(header(":status", "200"));
  fields.push_back(header("content-type", "application/grpc"));
  // With after_headers, fields[0..2) are the response headers and the rest are trailers; otherwise
  // the whole list goes out as one HEADERS frame with END_STREAM.
  const std::size_t trailers_from = after_headers ? fields.size() : 0;
  fields.push_back(header("grpc-status", code));
  if (!message.empty()) fields.push_back(header("grpc-message", message));
  for (const auto& [name, value] : status.metadata) fields.push_back(header(name, value));
  int rv = 0;
  if (after_headers) {
    // The response headers go first; the status follows as trailers.
    rv = nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, stream.id, nullptr, fields.data(),
                                trailers_from, nullptr);
    if (rv >= 0) {
      rv = nghttp2_submit_trailer(session_, stream.id, fields.data() + trailers_from,
                                  fields.size() - trailers_from);
    }
  } else {
    rv = nghttp2_submit_response(session_, stream.id, fields.data(), fields.size(), nullptr);
  }
  // If the status cannot be queued, the stream is reset so the client does not wait forever.
  if (rv < 0)
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
}

// Answered before the request body ended: ask the client to stop sending it.
void H2Session::after_response(Stream& stream) {
  if (!stream.request_ended) {
    // NO_ERROR tells the client to stop sending the body without marking the response as failed.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR);
  }
}

// The call is answered: no deadline or operation result matters any more.
void H2Session::finish(Stream& stream) {
  if (stream.deadline_armed) {
    stream.deadline_armed = false;
    host_.disarm_deadline(stream.id);
  }
  stream.phase = Stream::Phase::kDone;
  // Dropping the call here means later DATA cannot reach it, because on_data also checks the
  // phase.
  stream.call.reset();
  budget_.release_request(stream);
}

void H2Session::on_data(Stream* stream, std::int32_t stream_id, std::span<const std::byte> data) {
  if (stream == nullptr || stream->phase != Stream::Phase::kBody) {
    // Dropped at once: nothing is held for it.
    nghttp2_session_consume(session_, stream_id, data.size());
    return;
  }
  if (auto status = stream->reader.feed(data, *stream->call)) {
    respond_status(*stream, *status);
    // The bytes are consumed right away; the stream is answered and its reader holds nothing more
    // for it.
    nghttp2_session_consume(session_, stream_id, data.size());
    return;
  }
  // budget_ decides when the stream and connection credit for these bytes goes back, through the
  // overrides below.
  budget_.on_body(*stream, data.size());
}

void H2Session::release_response(Stream& stream) {
  budget_.release_response(stream);
  stream.job.reset();
}

BudgetedStream* H2Session::find_budgeted(std::int32_t stream_id) { return find(stream_id); }

// Visits every open stream in map order; closed streams kept in spare_ are not included.
void H2Session::each_budgeted(const std::function<void(BudgetedStream&)>& visit) {
  for (auto& [id, stream] : streams_) visit(*stream);
}

void H2Session::return_stream_credit(std::int32_t stream_id, std::size_t bytes) {
  nghttp2_session_consume_stream(session_, stream_id, bytes);
}

void H2Session::return_connection_credit(std::size_t bytes) {
  nghttp2_session_consume_connection(session_, bytes);
}

// A window of zero or below means the client cannot send more DATA until credit is returned.
bool H2Session::connection_window_spent() const {
  return nghttp2_session_get_local_window_size(session_) <= 0;
}

std::size_t H2Session::queued_frames() const {
  return nghttp2_session_get_outbound_queue_size(session_);
}

void H2Session::run_call(BudgetedStream& stream) {
  // The static_cast relies on each BudgetedStream here being a Stream, since find_budgeted and
  // each_budgeted only hand out Streams.
  host_.run_call(stream.id, static_cast<Stream&>(stream).job);
}

void H2Session::drop_request(BudgetedStream& stream, const std::string& message) {
  // The stream is answered with RESOURCE_EXHAUSTED and the budget's message, which goes through
  // respond_status like any other status.
  respond_status(static_cast<Stream&>(stream), Status{StatusCode::kResourceExhausted, message, {}});
}

}  // namespace mirta::grpc
