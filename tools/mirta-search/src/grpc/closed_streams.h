// Finds the frames a client sends on streams that are already closed. nghttp2 keeps no
// closed streams here (with no stream limit they would pile up for the life of a
// connection) and so drops such frames without a word, where the protocol wants them
// answered with STREAM_CLOSED. ClosedStreams remembers the most recent streams that
// closed after the client had closed its side, in a fixed ring, so memory stays bounded;
// FrameScanner follows the frame headers in the client's bytes, so a frame can be checked
// before the session sees it. Both belong to one session; used from its loop only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mirta::grpc {

class ClosedStreams {
 public:
  // Enough for the streams of one burst of calls still to be recognised.
  static constexpr std::size_t kRemembered = 32;

  // `stream_id` closed after the client had ended or reset its side; the oldest
  // remembered stream is forgotten.
  void remember(std::int32_t stream_id);

  bool contains(std::int32_t stream_id) const;

 private:
  // Stream 0 is never a request stream: a free slot.
  std::array<std::int32_t, kRemembered> ids_{};
  std::size_t next_ = 0;
};

class FrameScanner {
 public:
  // How many leading bytes of `data` may go to the session before the next DATA or
  // HEADERS frame header is complete: all of them, or up to the byte that completes
  // one, whose stream is then stream_id(). The next call starts at that byte.
  std::size_t until_stream_frame(std::span<const std::uint8_t> data);

  // The stream and type of the frame header found by the last call that stopped early.
  std::int32_t stream_id() const { return stream_id_; }
  std::uint8_t frame_type() const { return header_[3]; }

 private:
  static constexpr std::size_t kHeaderSize = 9;

  // The client's connection preface comes first, then frames.
  std::size_t skip_ = 24;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::size_t header_len_ = 0;
  // The header being completed was reported; its last byte is passed on next.
  bool reported_ = false;
  std::int32_t stream_id_ = 0;
};

}  // namespace mirta::grpc
