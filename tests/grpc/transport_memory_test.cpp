/*
 * Tests TransportMemory, the per-server holder of request and response ByteBudgets and of the
 * fixed limits it hands to each H2Session as TransportBudgets. One test reads the limits, one
 * feeds the same partial request to sessions built on two separate TransportMemory objects and
 * checks each charges only its own, and one checks when connection_closed asks for freed heap to
 * be given back.
 */
#include "grpc/transport_memory.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstring>
#include <string>

#include "grpc/h2_session.h"

namespace mirta::grpc {
namespace {

class Hold final : public UnaryCall {
 public:
  std::optional<Status> on_message(std::span<const std::byte>, bool) override {
    return std::nullopt;
  }
  std::optional<Status> run(std::string&) override { return std::nullopt; }
};

class HoldService final : public Service {
 public:
  std::unique_ptr<UnaryCall> start_call(std::string_view) const override {
    return std::make_unique<Hold>();
  }
};

// Starts no calls and arms no deadlines, so nothing ends the stream and its partial message stays
// held until the session is destroyed.
class NoHost final : public SessionHost {
 public:
  void run_call(std::int32_t, std::shared_ptr<CallJob>) override {}
  void arm_deadline(std::int32_t, std::chrono::nanoseconds) override {}
  void disarm_deadline(std::int32_t) override {}
};

// The client's bytes (preface included) for one request that announces a 1 MB message and sends 60
// KB of it (within the first stream window).
std::string partial_request() {
  // An nghttp2 client session is used only to produce the preface, a SETTINGS frame and HEADERS
  // for stream 1 without END_STREAM.
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session* client;
  nghttp2_session_client_new(&client, callbacks, nullptr);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(client, NGHTTP2_FLAG_NONE, nullptr, 0);
  auto nv = [](const char* name, const char* value) {
    return nghttp2_nv{(std::uint8_t*)name, (std::uint8_t*)value, strlen(name), strlen(value),
                      NGHTTP2_NV_FLAG_NONE};
  };
  const nghttp2_nv headers[] = {nv(":method", "POST"), nv(":scheme", "http"), nv(":path", "/t.S/M"),
                                nv(":authority", "a")};
  nghttp2_submit_headers(client, NGHTTP2_FLAG_NONE, -1, nullptr, headers, 4, nullptr);
  std::string out;
  const std::uint8_t* data;
  for (ssize_t n; (n = nghttp2_session_mem_send(client, &data)) > 0;)
    out.append((const char*)data, n);
  nghttp2_session_del(client);
  // DATA frames on stream 1: the prefix of a 1,000,000-byte message, then part of it.
  std::string body = {0, 0, 0x0f, 0x42, 0x40};
  // 60000 bytes in all, prefix included, under the 65535-byte initial HTTP/2 window.
  body += std::string(60000 - 5, 'x');
  // Split into frames of at most 16384 bytes, the default maximum frame size: 16384, 16384, 16384
  // and 10848.
  for (std::size_t at = 0; at < body.size(); at += 16384) {
    const std::size_t n = std::min<std::size_t>(16384, body.size() - at);
    // 9-byte frame header: 24-bit length, type 0 (DATA), flags 0 so the stream stays open, stream
    // id 1.
    out += {static_cast<char>(n >> 16),
            static_cast<char>(n >> 8),
            static_cast<char>(n),
            0,
            0,
            0,
            0,
            0,
            1};
    out += body.substr(at, n);
  }
  return out;
}

TEST(TransportMemoryTest, ServingLimitsAreTheSameForEveryInstance) {
  TransportMemory memory(64 << 20);
  const TransportBudgets& b = memory.budgets();
  EXPECT_EQ(b.process_requests, &memory.requests());
  EXPECT_EQ(b.process_responses, &memory.responses());
  EXPECT_EQ(memory.requests().limit(), 64u << 20);
  // Four largest messages of 4194304 bytes plus their 5-byte prefixes; the connection budget adds
  // 24 MiB to that. Only requests().limit() follows the constructor's 64 MiB.
  EXPECT_EQ(b.admitted_request_bytes, 4u * (4194304 + 5));
  EXPECT_EQ(b.connection_request_bytes, 4u * (4194304 + 5) + (24u << 20));
  EXPECT_EQ(b.connection_response_bytes, 16u << 20);
  EXPECT_EQ(b.running_calls, 128u);
  EXPECT_EQ(b.parked_calls, 1024u);
  EXPECT_EQ(b.queued_frames, 4096u);
  const std::size_t machine = TransportMemory::machine_limit();
  EXPECT_GE(machine, 64u << 20);
  EXPECT_LE(machine, 384u << 20);
}

// Two servers in one process, each with its own TransportMemory: what one's connections
// hold counts against its own sums only.
TEST(TransportMemoryTest, SessionsCountAgainstTheirOwnMemoryOnly) {
  HoldService service;
  NoHost host;
  TransportMemory first(64 << 20);
  TransportMemory second(64 << 20);
  auto a = std::move(H2Session::create(service, host, first.budgets())).value();
  auto b = std::move(H2Session::create(service, host, second.budgets())).value();
  const std::string bytes = partial_request();
  ASSERT_TRUE(a->receive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  // At least the 59995 message bytes delivered so far are charged to first.
  EXPECT_GE(first.requests().used(), 60000u - 5);
  EXPECT_EQ(second.requests().used(), 0u);
  ASSERT_TRUE(b->receive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  const std::size_t one = first.requests().used();
  EXPECT_EQ(second.requests().used(), one);
  // Destroying session a must give back all it charged to first while second keeps its count.
  a.reset();
  EXPECT_EQ(first.requests().used(), 0u) << "a closed session gives its bytes back";
  EXPECT_EQ(second.requests().used(), one);
}

TEST(TransportMemoryTest, FreedHeapGoesBackAfterLargeConnectionsOrACrowdOfThem) {
  TransportMemory memory(64 << 20);
  memory.connection_opened();
  EXPECT_FALSE(memory.connection_closed(1 << 20, 100));
  memory.connection_opened();
  EXPECT_TRUE(memory.connection_closed(8 << 20, 0)) << "it held 8 MiB";
  memory.connection_opened();
  EXPECT_TRUE(memory.connection_closed(0, 4096)) << "4096 frames waited for its socket";

  TransportMemory other(64 << 20);
  // 600 open connections make a peak; closing them all yields exactly one trim, once 512 have
  // ended since that peak.
  for (int i = 0; i < 600; ++i) memory.connection_opened();
  other.connection_opened();
  int trims = 0;
  for (int i = 0; i < 600; ++i) trims += memory.connection_closed(0, 0);
  EXPECT_EQ(trims, 1) << "512 of them ended since the most there were";
  EXPECT_FALSE(other.connection_closed(0, 0)) << "the other's crowd is not its own";
}

}  // namespace
}  // namespace mirta::grpc
