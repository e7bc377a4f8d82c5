/*
 * Tests a scanner that walks raw HTTP/2 connection bytes, and a fixed-size memory of closed stream
 * ids. frame builds frame headers with filler payloads, and stops feeds one FrameScanner in pieces
 * and collects where it halts. One test checks the halting offsets for every piece size; the other
 * checks the order in which ClosedStreams forgets ids.
 */
#include "grpc/closed_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mirta::grpc {
namespace {

std::string frame(std::uint8_t type, std::uint32_t stream, std::size_t length) {
  // Nine-byte header: a 24-bit big-endian length, the type, zero flags, then the 32-bit stream id.
  std::string out = {static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8),
                     static_cast<char>(length),
                     static_cast<char>(type),
                     0,
                     static_cast<char>(stream >> 24),
                     static_cast<char>(stream >> 16),
                     static_cast<char>(stream >> 8),
                     static_cast<char>(stream)};
  // Payload bytes that look like frame headers must not be taken for one.
  return out + std::string(length, '\x01');
}

// Feeds `bytes` in pieces of `piece` bytes; returns (offset, stream) of each stop.
std::vector<std::pair<std::size_t, std::int32_t>> stops(const std::string& bytes,
                                                        std::size_t piece) {
  FrameScanner scanner;
  std::vector<std::pair<std::size_t, std::int32_t>> found;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size();) {
    // Pieces end on multiples of piece. With piece 10 and a stop at 8, the next call gets only
    // bytes 8 to 10, as if the rest of the same read were offered again.
    const std::size_t end = std::min(bytes.size(), at - at % piece + piece);
    const std::size_t n = scanner.until_stream_frame({data + at, end - at});
    at += n;
    if (at < end) found.emplace_back(at, scanner.stream_id());
  }
  return found;
}

TEST(FrameScannerTest, StopsBeforeTheLastHeaderByteOfEachDataOrHeadersFrameWhateverThePieces) {
  const std::string preface(24, 'P');
  const std::string settings = frame(0x4, 0, 6);
  const std::string headers = frame(0x1, 1, 40);
  const std::string ping = frame(0x6, 0, 8);
  const std::string data = frame(0x0, 1, 300);
  const std::string big_stream = frame(0x0, 0x7ffffff1u, 0);
  const std::string bytes = preface + settings + headers + ping + data + big_stream;
  const std::size_t headers_at = preface.size() + settings.size();
  const std::size_t data_at = headers_at + headers.size() + ping.size();
  const std::size_t big_at = data_at + data.size();
  // Worked offsets: settings is 15 bytes and headers 49, so headers starts at 39 and stops at 47.
  // Ping adds 17, so data starts at 105 and stops at 113. Data is 309 bytes, so the last frame
  // starts at 414 and stops at 422. The preface, SETTINGS and PING give no stop.
  const std::vector<std::pair<std::size_t, std::int32_t>> want = {
      {headers_at + 8, 1}, {data_at + 8, 1}, {big_at + 8, 0x7ffffff1}};
  for (std::size_t piece : {1, 2, 5, 9, 10, 33, 4096}) {
    EXPECT_EQ(stops(bytes, piece), want) << "pieces of " << piece;
  }
}

TEST(ClosedStreamsTest, RemembersTheMostRecentStreamsOnly) {
  ClosedStreams closed;
  EXPECT_FALSE(closed.contains(0)) << "an empty slot is no stream";
  for (std::int32_t id = 1; id < 2 * static_cast<std::int32_t>(ClosedStreams::kRemembered);
       id += 2) {
    closed.remember(id);
  }
  EXPECT_TRUE(closed.contains(1));
  EXPECT_TRUE(closed.contains(2 * ClosedStreams::kRemembered - 1));
  EXPECT_FALSE(closed.contains(2));
  EXPECT_FALSE(closed.contains(0));
  // One more id evicts the oldest, 1, while 3, now the oldest, stays.
  closed.remember(1001);
  EXPECT_FALSE(closed.contains(1)) << "the oldest makes room";
  EXPECT_TRUE(closed.contains(3));
  EXPECT_TRUE(closed.contains(1001));
}

}  // namespace
}  // namespace mirta::grpc
