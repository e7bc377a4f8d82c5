/*
 * Keeps closed stream ids in a ring that overwrites its oldest slot, and walks the client's bytes
 * frame by frame, stopping before the last byte of each DATA or HEADERS header.
 */
#include "grpc/closed_streams.h"

#include <algorithm>

namespace mirta::grpc {

namespace {

constexpr std::uint8_t kData = 0x0;
constexpr std::uint8_t kHeaders = 0x1;

}  // namespace

void ClosedStreams::remember(std::int32_t stream_id) {
  ids_[next_] = stream_id;
  next_ = (next_ + 1) % ids_.size();
}

bool ClosedStreams::contains(std::int32_t stream_id) const {
  return stream_id != 0 && std::find(ids_.begin(), ids_.end(), stream_id) != ids_.end();
}

std::size_t FrameScanner::until_stream_frame(std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  while (at < data.size()) {
    if (skip_ > 0) {
      const std::size_t n = std::min(skip_, data.size() - at);
      skip_ -= n;
      at += n;
      continue;
    }
    // Stops with one header byte unread so the stream can be checked before the session sees the
    // frame; `reported_` lets the next call pass that byte on.
    if (header_len_ == kHeaderSize - 1 && !reported_) {
      const std::uint8_t type = header_[3];
      if (type == kData || type == kHeaders) {
        // The reserved top bit is masked off.
        stream_id_ = static_cast<std::int32_t>((header_[5] & 0x7fu) << 24 | header_[6] << 16 |
                                               header_[7] << 8 | data[at]);
        reported_ = true;
        return at;
      }
    }
    header_[header_len_++] = data[at++];
    if (header_len_ == kHeaderSize) {
      skip_ = std::size_t{header_[0]} << 16 | std::size_t{header_[1]} << 8 | header_[2];
      header_len_ = 0;
      reported_ = false;
    }
  }
  return at;
}

}  // namespace mirta::grpc
