// Drives one server H2Session with an in-memory nghttp2 client: no sockets, no
// threads, so the order of deadline, result and reset is chosen by the test.
#include "grpc/h2_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "grpc/transport_memory.h"

namespace mirta::grpc {
namespace {

// Keeps only the first message of a request and returns it as the response. The answers' DATA
// equals the request frame, so the session adds the five-byte prefix itself.
class Echo final : public UnaryCall {
 public:
  std::optional<Status> on_message(std::span<const std::byte> payload, bool first) override {
    if (first) request_.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
    return std::nullopt;
  }
  std::optional<Status> run(std::string& out) override {
    out += request_;
    return std::nullopt;
  }

 private:
  std::string request_;
};

class EchoService final : public Service {
 public:
  // Any other path gets no call; such streams are answered with grpc-status 12 below.
  std::unique_ptr<UnaryCall> start_call(std::string_view path) const override {
    return path == "/t.S/Echo" ? std::make_unique<Echo>() : nullptr;
  }
};

class FakeHost final : public SessionHost {
 public:
  // Jobs are stored instead of run, keyed by stream id, so each test decides when an operation
  // completes relative to resets and deadlines.
  void run_call(std::int32_t id, std::shared_ptr<CallJob> job) override {
    jobs[id] = std::move(job);
  }
  // armed holds the streams whose deadline timer is currently set.
  void arm_deadline(std::int32_t id, std::chrono::nanoseconds) override { armed.insert(id); }
  void disarm_deadline(std::int32_t id) override { armed.erase(id); }

  std::map<std::int32_t, std::shared_ptr<CallJob>> jobs;
  std::set<std::int32_t> armed;
};

// What the client saw on one stream. The first response block and any later block land in separate
// maps, so a trailers-only answer shows grpc-status under headers.
struct Answer {
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> trailers;
  std::string data;
  bool ended = false;
  // The error code the stream closed with; empty while it is open.
  std::optional<std::uint32_t> closed_with;
};

// Only the lowest length byte is written, so payloads must stay under 256 bytes.
std::string frame(std::string_view payload) {
  std::string out(5, '\0');
  out[4] = static_cast<char>(payload.size());
  return out + std::string(payload);
}

nghttp2_nv nv(std::string_view name, std::string_view value) {
  return {(std::uint8_t*)name.data(), (std::uint8_t*)value.data(), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// A client session that sends requests and records what comes back.
class Client {
 public:
  // Every callback gets this Client as user data. The initial SETTINGS carries the given entries,
  // such as a zero initial window.
  explicit Client(std::vector<nghttp2_settings_entry> settings = {}) {
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
    nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  }

  // Lets the server send `bytes` more on `id` (a client that finally reads).
  void open_window(std::int32_t id, std::int32_t bytes) {
    // Raises the stream's flow-control window by bytes, so the server's DATA that waited on it can
    // go out.
    nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, id, bytes);
  }
  ~Client() { nghttp2_session_del(session_); }
  nghttp2_session* session() { return session_; }

  // Sends the headers and `body`; the body stays open unless `end`.
  std::int32_t request(std::string path, std::string body, bool end,
                       std::vector<nghttp2_nv> extra = {}) {
    // Bodies live in a list, so the provider's pointer stays valid as more requests are added.
    bodies_.push_back({std::move(body), end});
    std::vector<nghttp2_nv> headers = {nv(":method", "POST"), nv(":scheme", "http"),
                                       nv(":path", path), nv(":authority", "a"),
                                       nv("content-type", "application/grpc")};
    headers.insert(headers.end(), extra.begin(), extra.end());
    nghttp2_data_provider provider;
    provider.source.ptr = &bodies_.back();
    provider.read_callback = read_body;
    // Returns the new stream id. The request is only queued until push or exchange sends it.
    return nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &provider,
                                  this);
  }

  void reset(std::int32_t id) {
    // RST_STREAM with CANCEL, the code later expected in closed_with.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }

  // Sends what the client has; reads nothing back.
  void push(H2Session& server) {
    // Server output is never read here, so answers stay queued in the server as if its socket took
    // nothing.
    const std::uint8_t* data;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) {
      ASSERT_TRUE(server.receive({data, static_cast<std::size_t>(n)}));
    }
  }

  // Exchanges bytes until neither side has anything more to send.
  void exchange(H2Session& server) {
    // Alternates client output and server output, up to 1 MiB per send, until a whole round moves
    // nothing. A refusal by receive, send or mem_recv fails the test.
    for (bool moved = true; moved;) {
      moved = false;
      const std::uint8_t* data;
      ssize_t n;
      while ((n = nghttp2_session_mem_send(session_, &data)) > 0) {
        ASSERT_TRUE(server.receive({data, static_cast<std::size_t>(n)}));
        moved = true;
      }
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(server.send(out, 1 << 20));
      if (!out.empty()) {
        // The client must consume every byte the server produced.
        ASSERT_EQ(nghttp2_session_mem_recv(session_, out.data(), out.size()), ssize_t(out.size()));
        moved = true;
      }
    }
  }

  std::map<std::int32_t, Answer> answers;
  std::optional<std::uint32_t> goaway;

 private:
  struct Body {
    std::string bytes;
    bool end;
    std::size_t sent = 0;
  };

  static Client& self(void* p) { return *static_cast<Client*>(p); }
  // Copies as much of the unsent body as fits. An open body with nothing left defers, and nothing
  // resumes it, so such a stream keeps its client side open. EOF is set only when all bytes are
  // sent and the body ends.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t len,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& body = *static_cast<Body*>(source->ptr);
    const std::size_t n = std::min(len, body.bytes.size() - body.sent);
    if (n == 0 && !body.end) return NGHTTP2_ERR_DEFERRED;
    std::memcpy(buf, body.bytes.data() + body.sent, n);
    body.sent += n;
    if (body.sent == body.bytes.size() && body.end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name,
                       std::size_t nlen, const std::uint8_t* value, std::size_t vlen, std::uint8_t,
                       void* p) {
    auto& answer = self(p).answers[f->hd.stream_id];
    // Only the response block goes to headers; every later block (trailers) goes to trailers.
    auto& into = f->headers.cat == NGHTTP2_HCAT_RESPONSE ? answer.headers : answer.trailers;
    into[std::string((const char*)name, nlen)] = std::string((const char*)value, vlen);
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* p) {
    self(p).answers[id].data.append((const char*)data, len);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* f, void* p) {
    // GOAWAY's error code is kept. END_STREAM on any stream frame marks that answer ended.
    if (f->hd.type == NGHTTP2_GOAWAY) self(p).goaway = f->goaway.error_code;
    if (f->hd.stream_id != 0 && (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      self(p).answers[f->hd.stream_id].ended = true;
    }
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* p) {
    // NO_ERROR for a stream that finished cleanly, CANCEL after the client's own reset.
    self(p).answers[id].closed_with = code;
    return 0;
  }

  nghttp2_session* session_ = nullptr;
  std::list<Body> bodies_;  // stable: providers point into it
};

class H2SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = H2Session::create(service_, host_, memory_.budgets());
    ASSERT_TRUE(created);
    server_ = std::move(created).value();
  }

  void finish(std::int32_t id) {
    // The job stays in host_.jobs; finish only runs it and reports the result to the session.
    auto job = host_.jobs.at(id);
    job->run();
    server_->call_finished(id, job);
  }

  // Runs every operation handed out so far, exchanging bytes until all is quiet.
  void run_all(Client& client, H2Session& server) {
    for (;;) {
      client.exchange(server);
      if (host_.jobs.empty()) return;
      // Jobs are taken out before running, because call_finished may start waiting calls that add
      // new jobs. Those run in the next round, after another exchange.
      auto jobs = std::move(host_.jobs);
      host_.jobs.clear();
      for (auto& [id, job] : jobs) {
        job->run();
        server.call_finished(id, job);
      }
    }
  }

  EchoService service_;
  TransportMemory memory_{std::size_t{1} << 30};
  FakeHost host_;
  std::unique_ptr<H2Session> server_;
  Client client_;
};

TEST_F(H2SessionTest, AnswersAfterTheOperationRunsOffTheSession) {
  // The 5S timeout arms a deadline timer, which must be released once the answer is sent.
  const auto id = client_.request("/t.S/Echo", frame("hi"), true, {nv("grpc-timeout", "5S")});
  client_.exchange(*server_);
  // The call is handed to the host but not run, so the stream has not ended yet.
  ASSERT_EQ(host_.jobs.count(id), 1u);
  EXPECT_FALSE(client_.answers[id].ended);
  finish(id);
  client_.exchange(*server_);
  const Answer& a = client_.answers[id];
  EXPECT_EQ(a.headers.at(":status"), "200");
  EXPECT_EQ(a.data, frame("hi"));
  // A success carries only grpc-status 0 in its trailers.
  EXPECT_EQ(a.trailers, (std::map<std::string, std::string>{{"grpc-status", "0"}}));
  EXPECT_EQ(a.closed_with, NGHTTP2_NO_ERROR);
  EXPECT_TRUE(host_.armed.empty()) << "the answered call's deadline timer is released";
}

// Responses many frames long leave in bounded batches, byte for byte, and a stream
// reset while one of its frames waits for the next batch leaves the others whole.
TEST_F(H2SessionTest, LargeAnswersLeaveInBoundedBatchesAndSurviveAReset) {
  constexpr std::size_t kLimit = 20000;
  // A frame's 9-byte header plus a 16384-byte payload.
  constexpr std::size_t kLargestFrame = 9 + 16384;
  std::vector<std::string> payloads;
  for (char c : {'a', 'b', 'c'}) {
    std::string p(100000, c);
    // Every 997th byte is changed, so misplaced or repeated chunks show up in the comparison.
    for (std::size_t i = 0; i < p.size(); i += 997) p[i] = static_cast<char>(i);
    payloads.push_back(std::move(p));
  }
  // Writes the full four-byte length, which frame cannot do for 100000 bytes.
  auto framed = [](const std::string& payload) {
    std::string out(5, '\0');
    for (int i = 0; i < 4; ++i) out[4 - i] = static_cast<char>(payload.size() >> (8 * i));
    return out + payload;
  };
  // Each of the three streams in turn is the one reset, covering the first, middle and last
  // stream.
  for (std::size_t victim = 0; victim < payloads.size(); ++victim) {
    SCOPED_TRACE(victim);
    FakeHost host;
    auto server = std::move(H2Session::create(service_, host, memory_.budgets())).value();
    Client client;
    std::vector<std::int32_t> ids;
    for (const auto& p : payloads) ids.push_back(client.request("/t.S/Echo", framed(p), true));
    bool reset = false;
    // Each round sends client data, completes new jobs, then takes one batch of at most kLimit
    // bytes. The loop stops when neither a batch nor a job appears, and 1000 rounds is only a
    // bound.
    for (int round = 0; round < 1000; ++round) {
      client.push(*server);
      auto jobs = std::move(host.jobs);
      host.jobs.clear();
      for (auto& [id, job] : jobs) {
        job->run();
        server->call_finished(id, job);
      }
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(server->send(out, kLimit));
      // A batch may pass kLimit by at most one largest frame plus 256 bytes.
      EXPECT_LE(out.size(), kLimit + kLargestFrame + 256);
      if (out.empty() && jobs.empty()) break;
      ASSERT_EQ(nghttp2_session_mem_recv(client.session(), out.data(), out.size()),
                ssize_t(out.size()));
      // Cut the victim off halfway through its answer.
      const Answer& v = client.answers[ids[victim]];
      // The reset is submitted once the victim has part of its data but not its end, so some of
      // its frames may still wait in the server.
      if (!reset && !v.data.empty() && !v.ended) {
        client.reset(ids[victim]);
        reset = true;
      }
    }
    EXPECT_TRUE(reset);
    // All other streams must still arrive byte-exact with status 0 and close cleanly.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i == victim) continue;
      const Answer& a = client.answers[ids[i]];
      EXPECT_TRUE(a.data == framed(payloads[i])) << i << ": " << a.data.size() << " bytes";
      EXPECT_EQ(a.trailers, (std::map<std::string, std::string>{{"grpc-status", "0"}}));
      EXPECT_EQ(a.closed_with, NGHTTP2_NO_ERROR);
    }
    EXPECT_EQ(client.answers[ids[victim]].closed_with, NGHTTP2_CANCEL);
  }
}

TEST_F(H2SessionTest, ResultArrivingAfterTheDeadlineIsDropped) {
  // A short timeout arms the deadline; the test then fires it by hand instead of waiting.
  const auto id = client_.request("/t.S/Echo", frame("late"), true, {nv("grpc-timeout", "1m")});
  client_.exchange(*server_);
  ASSERT_TRUE(host_.armed.count(id));
  // Expiry answers at once, before the operation's result exists.
  server_->deadline_expired(id);
  client_.exchange(*server_);
  // The late result must add neither DATA nor trailers to the stream that was already answered.
  finish(id);
  client_.exchange(*server_);
  const Answer& a = client_.answers[id];
  // A trailers-only answer: grpc-status 1 and its message come in the one header block.
  EXPECT_EQ(a.headers.at("grpc-status"), "1");
  EXPECT_EQ(a.headers.at("grpc-message"), "Timeout expired");
  EXPECT_TRUE(a.data.empty());
  EXPECT_TRUE(a.trailers.empty());
  EXPECT_EQ(a.closed_with, NGHTTP2_NO_ERROR);
}

TEST_F(H2SessionTest, AnswerBeforeTheBodyEndsAsksTheClientToStop) {
  // Three bytes of a frame, an open body and a gzip encoding. The server answers with status 12
  // and names identity as the encoding it accepts, without waiting for the rest.
  const auto early =
      client_.request("/t.S/Echo", frame("x").substr(0, 3), false, {nv("grpc-encoding", "gzip")});
  // An unknown method with an open body is also answered at once.
  const auto unknown = client_.request("/t.S/Nope", "", false);
  client_.exchange(*server_);
  for (auto id : {early, unknown}) {
    // Both streams end and close with NO_ERROR, although the client never ended its body.
    EXPECT_TRUE(client_.answers[id].ended);
    EXPECT_EQ(client_.answers[id].closed_with, NGHTTP2_NO_ERROR);
  }
  EXPECT_EQ(client_.answers[early].headers.at("grpc-status"), "12");
  EXPECT_EQ(client_.answers[early].headers.at("grpc-accept-encoding"), "identity");
  // The unknown method's answer carries no grpc-message.
  EXPECT_EQ(client_.answers[unknown].headers.count("grpc-message"), 0u);
}

TEST_F(H2SessionTest, ResponseThatCannotBeFramedEndsWithStatusInTrailers) {
  const auto id = client_.request("/t.S/Echo", frame("big"), true);
  client_.exchange(*server_);
  // Stands in for a response above 4 GB, which CallJob::run refuses after the operation.
  auto job = host_.jobs.at(id);
  // The status is set without running the job, standing for run's own refusal after the operation.
  job->status = Status{StatusCode::kResourceExhausted,
                       "Cannot return body with more than 4GB of data but got 4294967296 bytes",
                       {}};
  // With status_after_headers the answer starts normally, so the status must go into trailers. The
  // result is 200 with content-type, no DATA, then grpc-status 8 and the message.
  job->status_after_headers = true;
  server_->call_finished(id, job);
  client_.exchange(*server_);
  const Answer& a = client_.answers[id];
  EXPECT_EQ(a.headers, (std::map<std::string, std::string>{{":status", "200"},
                                                           {"content-type", "application/grpc"}}));
  EXPECT_TRUE(a.data.empty());
  EXPECT_EQ(a.trailers.at("grpc-status"), "8");
  EXPECT_EQ(a.trailers.at("grpc-message"),
            "Cannot return body with more than 4GB of data but got 4294967296 bytes");
  EXPECT_TRUE(a.ended);
}

TEST_F(H2SessionTest, ResultForAResetStreamIsIgnored) {
  const auto gone = client_.request("/t.S/Echo", frame("gone"), true, {nv("grpc-timeout", "1S")});
  client_.exchange(*server_);
  // The reset arrives while the job is still pending, and the deadline timer must go with the
  // stream.
  client_.reset(gone);
  client_.exchange(*server_);
  EXPECT_TRUE(host_.armed.empty());
  // The finished job of a reset stream must neither write to it nor break the session, as the next
  // request shows.
  finish(gone);
  const auto next = client_.request("/t.S/Echo", frame("next"), true);
  client_.exchange(*server_);
  finish(next);
  client_.exchange(*server_);
  EXPECT_TRUE(client_.answers[gone].headers.empty());
  EXPECT_EQ(client_.answers[next].data, frame("next"));
  EXPECT_TRUE(server_->alive());
}

// One frame as raw bytes, bypassing the client's own stream states.
std::string raw_frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream,
                      std::string payload) {
  // Only the lowest byte of the stream id is written, which is enough for stream 1. Flags are
  // taken as given, so the frame can break the stream's state.
  const std::size_t n = payload.size();
  return std::string{static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8),
                     static_cast<char>(n),
                     static_cast<char>(type),
                     static_cast<char>(flags),
                     0,
                     0,
                     0,
                     static_cast<char>(stream)} +
         payload;
}

// DATA or HEADERS on a stream after the client ended or reset its side, once the stream
// has closed, is a connection error STREAM_CLOSED; after the server's own reset the
// client may still have frames in flight, and they are ignored.
TEST_F(H2SessionTest, FramesOnClosedStreamsAreAnsweredAsTheClientClosedThem) {
  // refused tells whether the late frame must cost the connection a GOAWAY with STREAM_CLOSED.
  struct Case {
    const char* name;
    bool client_resets;
    bool body_ends;
    std::uint8_t late_type;
    bool refused;
  };
  const std::string data = raw_frame(NGHTTP2_DATA, 0, 1, frame("late"));
  const std::string headers = raw_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, "\x83");
  for (const Case& c :
       {Case{"DATA after the answer", false, true, NGHTTP2_DATA, true},
        Case{"HEADERS after the answer", false, true, NGHTTP2_HEADERS, true},
        Case{"DATA after the client's reset", true, false, NGHTTP2_DATA, true},
        Case{"HEADERS after the client's reset", true, false, NGHTTP2_HEADERS, true},
        Case{"DATA after the server's reset", false, false, NGHTTP2_DATA, false}}) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    auto server = std::move(H2Session::create(service_, host, memory_.budgets())).value();
    Client client;
    // Without its body's end, a call to no method is answered and reset by the server.
    const std::string path = c.client_resets || c.body_ends ? "/t.S/Echo" : "/t.S/Nope";
    const auto id = client.request(path, frame("x"), c.body_ends);
    // raw_frame targets stream 1, so the request must be the client's first stream.
    ASSERT_EQ(id, 1);
    client.exchange(*server);
    if (c.client_resets) client.reset(id);
    // Jobs run before the next exchange, so a client reset submitted above reaches the server only
    // after the call has finished.
    for (auto& [stream, job] : host.jobs) {
      job->run();
      server->call_finished(stream, job);
    }
    client.exchange(*server);
    // The stream must be closed on both sides before the late frame arrives.
    ASSERT_TRUE(client.answers[id].closed_with.has_value());
    const std::string& late = c.late_type == NGHTTP2_DATA ? data : headers;
    // The late frame goes straight to the server, bypassing the client session's stream state.
    ASSERT_TRUE(server->receive({reinterpret_cast<const std::uint8_t*>(late.data()), late.size()}));
    client.exchange(*server);
    // Refusal is a connection error: GOAWAY with STREAM_CLOSED, and a session no longer alive.
    // After the server's own reset the frame is simply ignored.
    if (c.refused) {
      EXPECT_EQ(client.goaway, NGHTTP2_STREAM_CLOSED);
      EXPECT_FALSE(server->alive());
    } else {
      EXPECT_EQ(client.goaway, std::nullopt);
      EXPECT_TRUE(server->alive());
    }
  }
}

// Small budgets so that a few messages reach them.
class H2BudgetTest : public H2SessionTest {
 protected:
  // A 4 MiB message payload and a 1 MiB window, the units the budgets below are built from.
  static constexpr std::size_t kMessage = 4 * 1024 * 1024;
  static constexpr std::size_t kWindow = 1024 * 1024;

  std::unique_ptr<H2Session> session(std::size_t admitted, std::size_t connection,
                                     std::size_t responses = 1u << 30, std::size_t parked = 1000,
                                     std::size_t running = 1000) {
    // Process-wide budgets of 1 TiB never bind, so only the per-connection and per-call limits
    // under test do.
    budgets_.process_requests = &requests_;
    budgets_.process_responses = &responses_;
    budgets_.admitted_request_bytes = admitted;
    budgets_.connection_request_bytes = connection;
    budgets_.connection_response_bytes = responses;
    budgets_.running_calls = running;
    budgets_.parked_calls = parked;
    budgets_.queued_frames = 16;
    return std::move(H2Session::create(service_, host_, budgets_)).value();
  }

  // Writes the full four-byte big-endian length, which 4 MiB messages need.
  static std::string message(std::size_t size, char fill) {
    std::string out(5, '\0');
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(size >> (24 - 8 * i));
    return out + std::string(size, fill);
  }

  ByteBudget requests_{std::size_t{1} << 40};
  ByteBudget responses_{std::size_t{1} << 40};
  TransportBudgets budgets_;
};

TEST_F(H2BudgetTest, ManyConcurrentLargeMessagesAreAllAnsweredWithinTheBudget) {
  // Two messages complete side by side; the ten others each hold their first window.
  const std::size_t admitted = 2 * (kMessage + 5);
  const std::size_t budget = admitted + 10 * kWindow;
  auto server = session(admitted, budget);
  std::map<std::int32_t, std::string> sent;
  for (int i = 0; i < 12; ++i) {
    std::string body = message(kMessage, static_cast<char>('a' + i));
    sent[client_.request("/t.S/Echo", body, true)] = body;
  }
  // run_all keeps exchanging and running jobs until every stream is answered.
  run_all(client_, *server);
  for (const auto& [id, body] : sent) {
    EXPECT_EQ(client_.answers[id].trailers["grpc-status"], "0") << id;
    EXPECT_TRUE(client_.answers[id].data == body) << id;
  }
  // Past the budget only what the connection window still allowed arrives (and the
  // buffers of waiting messages grow in steps of 64 KiB).
  EXPECT_LE(requests_.peak(), budget + 2 * kWindow);
  // Once all are answered, every request byte has been given back to the budget.
  EXPECT_EQ(requests_.used(), 0u);
}

TEST_F(H2BudgetTest, PartialMessagesThatCanNeverCompleteAreAnsweredResourceExhausted) {
  const std::size_t admitted = 2 * (kMessage + 5);
  // Only four spare windows for twenty streams that each announce 4 MiB, so some must be dropped.
  const std::size_t budget = admitted + 4 * kWindow;
  auto server = session(admitted, budget);
  std::vector<std::int32_t> stuck;
  for (int i = 0; i < 20; ++i) {
    // Announces 4 MiB, sends a little less, never ends.
    stuck.push_back(
        client_.request("/t.S/Echo", message(kMessage, 'x').substr(0, kMessage - 4096), false));
  }
  client_.exchange(*server);
  int exhausted = 0;
  for (auto id : stuck) {
    const Answer& a = client_.answers[id];
    // Streams that were not dropped stay unanswered; only dropped ones carry a status.
    if (a.headers.count("grpc-status") == 0) continue;
    EXPECT_EQ(a.headers.at("grpc-status"), "8");
    EXPECT_NE(a.headers.at("grpc-message").find("over its memory budget"), std::string::npos);
    ++exhausted;
  }
  EXPECT_GT(exhausted, 0);
  // Even while streams are dropped, peak use stays within two windows of the budget.
  EXPECT_LE(requests_.peak(), budget + 2 * kWindow);
  // The connection still serves: its credit came back with the dropped streams.
  const auto next = client_.request("/t.S/Echo", message(1000, 'n'), true);
  run_all(client_, *server);
  EXPECT_EQ(client_.answers[next].trailers["grpc-status"], "0");
  EXPECT_EQ(client_.answers[next].data, message(1000, 'n'));
}

TEST_F(H2BudgetTest, UnsentResponsesParkNewCallsUntilTheClientReads) {
  // A zero initial window keeps every DATA frame inside the server until open_window.
  Client client({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
  // At most 1000 unsent response bytes, and at most two calls may wait.
  auto server = session(1 << 24, 1 << 25, /*responses=*/1000, /*parked=*/2);
  const auto first = client.request("/t.S/Echo", frame(std::string(200, 'a')), true);
  client.exchange(*server);
  // Stands in for a large response: the client's window of 0 keeps all of it here.
  auto job = host_.jobs.at(first);
  host_.jobs.clear();
  job->run();
  // 5000 extra bytes push the unsent response past the 1000-byte budget.
  job->framed.append(5000, 'z');
  server->call_finished(first, job);
  client.exchange(*server);
  // One waiting response alone does not stop reading.
  EXPECT_TRUE(server->wants_input());
  const auto second = client.request("/t.S/Echo", frame("b"), true);
  const auto third = client.request("/t.S/Echo", frame("c"), true);
  client.exchange(*server);
  EXPECT_TRUE(host_.jobs.empty()) << "calls wait while the unread response is over budget";
  EXPECT_FALSE(server->wants_input()) << "too many waiting calls: stop reading";
  client.open_window(first, 1 << 20);
  client.exchange(*server);
  // Once the first response drains, both parked calls start in arrival order.
  EXPECT_EQ(host_.jobs.size(), 2u) << "the client read: the waiting calls start in order";
  EXPECT_TRUE(server->wants_input());
  run_all(client, *server);
  // Their answers are 6-byte frames, so 100 bytes of window each is enough.
  client.open_window(second, 100);
  client.open_window(third, 100);
  client.exchange(*server);
  EXPECT_EQ(client.answers[second].data, frame("b"));
  EXPECT_EQ(client.answers[third].data, frame("c"));
  // Every response byte has left the budget.
  EXPECT_EQ(responses_.used(), 0u);
}

TEST_F(H2BudgetTest, CallsBeyondTheRunningLimitStartInOrderAsOthersFinish) {
  // Only two calls may run; the other three wait.
  auto server = session(1 << 24, 1 << 25, 1u << 30, /*parked=*/1000, /*running=*/2);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(client_.request("/t.S/Echo", frame(std::to_string(i)), true));
  client_.exchange(*server);
  ASSERT_EQ(host_.jobs.size(), 2u);
  // The map is ordered by stream id, so begin is the lowest id, ids[0].
  EXPECT_EQ(host_.jobs.begin()->first, ids[0]);
  auto first = host_.jobs.at(ids[0]);
  // Erasing it keeps run_all from running this job a second time.
  host_.jobs.erase(ids[0]);
  first->run();
  server->call_finished(ids[0], first);
  client_.exchange(*server);
  EXPECT_EQ(host_.jobs.size(), 2u) << "one finished, the next one started";
  // The freed slot goes to ids[2], the oldest waiting call.
  EXPECT_TRUE(host_.jobs.count(ids[2]));
  run_all(client_, *server);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client_.answers[ids[i]].data, frame(std::to_string(i)));
}

TEST_F(H2BudgetTest, AnswersTheSocketHasNotTakenStopReading) {
  auto server = session(1 << 24, 1 << 25);
  std::vector<std::int32_t> ids;
  // Each call to an unknown method gets an immediate answer that needs no job.
  for (int i = 0; i < 20; ++i) ids.push_back(client_.request("/t.S/Nope", "", true));
  client_.push(*server);
  EXPECT_FALSE(server->wants_input()) << "20 answers wait for a socket that takes nothing";
  client_.exchange(*server);
  // Once the client has read the answers, the server wants input again.
  EXPECT_TRUE(server->wants_input());
  for (auto id : ids) EXPECT_EQ(client_.answers[id].headers.at("grpc-status"), "12");
}

}  // namespace
}  // namespace mirta::grpc
