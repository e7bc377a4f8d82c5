/*
 * Tests FrameReader, which cuts a request body into gRPC length-prefixed messages (a flag byte and
 * a four-byte big-endian length) and hands each payload to a UnaryCall. The helpers build such
 * frames and feed a body in fixed-size pieces. They return the first status from feed or, at the
 * end, the result of finish. The tests cover splitting for any piece size, the status text for
 * each malformed body, the size limit, reset, and how many bytes a partial message keeps buffered.
 */
#include "grpc/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirta::grpc {
namespace {

// Records messages; rejects the text "bad" like a decoder would.
class RecordingCall final : public UnaryCall {
 public:
  // Returning a status stops reading. "bad" is refused before it is recorded, so messages and
  // firsts only ever hold accepted payloads, in matching order.
  std::optional<Status> on_message(std::span<const std::byte> payload, bool first) override {
    std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (text == "bad") return Status{StatusCode::kInternal, "cannot decode", {}};
    messages.push_back(text);
    firsts.push_back(first);
    return std::nullopt;
  }
  std::optional<Status> run(std::string&) override { return std::nullopt; }

  std::vector<std::string> messages;
  std::vector<bool> firsts;
};

// The cases below use flag 1 as a compressed message and 2 or 255 as invalid flags. The length
// goes big-endian into bytes 1 to 4.
std::string frame(std::string_view payload, unsigned char flag = 0) {
  std::string out(5, '\0');
  out[0] = static_cast<char>(flag);
  const auto n = static_cast<std::uint32_t>(payload.size());
  out[1] = static_cast<char>(n >> 24);
  out[2] = static_cast<char>(n >> 16);
  out[3] = static_cast<char>(n >> 8);
  out[4] = static_cast<char>(n);
  return out + std::string(payload);
}

std::span<const std::byte> bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Feeds `body` in pieces of `piece` bytes; returns the first status, or finish().
std::optional<Status> read_body(FrameReader& reader, RecordingCall& call, std::string_view body,
                                std::size_t piece) {
  // substr clips the last piece, so a body whose size is not a multiple of piece still ends
  // exactly.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (auto status = reader.feed(bytes(body.substr(at, piece)), call)) return status;
  }
  // Only reached when no feed failed; finish then reports a missing or half-received message.
  return reader.finish();
}

TEST(FrameReader, SplitsMessagesWhateverThePieceSize) {
  // An empty message checks that zero-length frames count. 70000 bytes is larger than 16384-byte
  // pieces, so that payload must be joined across many feeds.
  const std::string body = frame("first") + frame("") + frame(std::string(70000, 'z'));
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{16384}, body.size()}) {
    FrameReader reader;
    RecordingCall call;
    EXPECT_FALSE(read_body(reader, call, body, piece)) << piece;
    ASSERT_EQ(call.messages.size(), 3u) << piece;
    EXPECT_EQ(call.messages[0], "first");
    EXPECT_EQ(call.messages[1], "");
    EXPECT_EQ(call.messages[2], std::string(70000, 'z'));
    // Only the first message of a body is flagged first, whatever the pieces.
    EXPECT_EQ(call.firsts, (std::vector<bool>{true, false, false}));
  }
}

TEST(FrameReader, ReportsEachBodyFault) {
  const std::string compressed =
      "protocol error: received message with compressed-flag but no grpc-encoding was specified";
  // Every case runs with 2-byte pieces. An empty body means no message, and a cut-off prefix or
  // payload is an unexpected end. Flag 1 without an encoding, and flags 2 or 255, give protocol
  // errors. A decoder's refusal comes back unchanged, also after an accepted message.
  const struct {
    std::string body;
    StatusCode code;
    std::string message;
  } cases[] = {
      {"", StatusCode::kInternal, "Missing request message."},
      {std::string("\0\0\0", 3), StatusCode::kInternal, "Unexpected EOF decoding stream."},
      {frame("abc").substr(0, 7), StatusCode::kInternal, "Unexpected EOF decoding stream."},
      {frame("ok") + std::string("\0\0", 2), StatusCode::kInternal,
       "Unexpected EOF decoding stream."},
      {frame("abc", 1), StatusCode::kInternal, compressed},
      {frame("abc", 2), StatusCode::kInternal,
       "protocol error: received message with invalid compression flag: 2 (valid flags are 0 "
       "and 1), while sending request"},
      {frame("abc", 255), StatusCode::kInternal,
       "protocol error: received message with invalid compression flag: 255 (valid flags are 0 "
       "and 1), while sending request"},
      {frame("bad"), StatusCode::kInternal, "cannot decode"},
      {frame("ok") + frame("bad"), StatusCode::kInternal, "cannot decode"},
      {frame("ok") + frame("x", 1), StatusCode::kInternal, compressed},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    RecordingCall call;
    const auto status = read_body(reader, call, c.body, 2);
    ASSERT_TRUE(status) << c.message;
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->message, c.message);
  }
}

TEST(FrameReader, LimitIsCheckedFromThePrefixAlone) {
  // Only the prefix of a 4194305-byte message arrives: it is refused before any payload.
  FrameReader reader;
  RecordingCall call;
  // Flag 0 and a length one above the 4194304-byte limit, with no payload at all, so feed must
  // refuse from these five bytes alone.
  const std::string prefix("\x00\x00\x40\x00\x01", 5);
  const auto status = reader.feed(bytes(prefix), call);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, StatusCode::kOutOfRange);
  EXPECT_EQ(status->message,
            "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes");

  // Exactly 4194304 bytes is accepted. call is reused; its messages are still empty because the
  // refused message delivered nothing.
  FrameReader exact;
  const std::string body = frame(std::string(4194304, 'a'));
  EXPECT_FALSE(read_body(exact, call, body, 16384));
  ASSERT_EQ(call.messages.size(), 1u);
  EXPECT_EQ(call.messages[0].size(), 4194304u);
}

TEST(FrameReader, ResetStartsAFreshBody) {
  FrameReader reader;
  RecordingCall call;
  // "one" is delivered, and two bytes of a next prefix stay buffered.
  ASSERT_FALSE(reader.feed(bytes(frame("one") + "\0\0"), call));
  // After reset the half prefix is gone and finish reports no message, so the earlier delivery is
  // forgotten too. The next message is flagged first again.
  reader.reset();
  EXPECT_EQ(reader.finish()->message, "Missing request message.");
  EXPECT_FALSE(read_body(reader, call, frame("two"), 4));
  EXPECT_EQ(call.messages, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(call.firsts, (std::vector<bool>{true, true}));
}

TEST(FrameReaderMemory, APartialMessageHoldsLittleMoreThanItsBytesAndNothingAfter) {
  // 307207 bytes, which is not a multiple of 16384, so the last piece is short.
  const std::string message(300 * 1024 + 7, 'm');
  const std::string body = frame(message);
  RecordingCall call;
  FrameReader reader;
  std::size_t received = 0;
  for (std::size_t at = 0; at < body.size(); at += 16384) {
    const std::string_view piece = std::string_view(body).substr(at, 16384);
    ASSERT_FALSE(reader.feed(bytes(piece), call));
    received += piece.size();
    // While the message is incomplete, the buffer may run ahead of what arrived by at most 64 KiB
    // and never beyond the message itself, so an announced length is not reserved up front.
    if (received < body.size()) {
      EXPECT_GT(reader.buffered(), 0u);
      EXPECT_LE(reader.buffered(), received + 64 * 1024) << received;
      EXPECT_LE(reader.buffered(), message.size());
    }
  }
  ASSERT_EQ(call.messages, std::vector<std::string>{message});
  EXPECT_EQ(reader.buffered(), 0u) << "a delivered message leaves no buffer counted";
  // Room for a whole announced message is taken at once when asked for.
  ASSERT_FALSE(reader.feed(bytes(std::string_view(body).substr(0, 100)), call));
  reader.reserve_message();
  EXPECT_EQ(reader.buffered(), message.size());
}

}  // namespace
}  // namespace mirta::grpc
