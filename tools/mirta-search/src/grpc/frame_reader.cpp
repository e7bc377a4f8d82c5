/*
 * Splits a request stream into gRPC messages, each a 5-byte prefix (a compression flag, then a
 * big-endian length) followed by the payload, and hands each one to the call's on_message. feed
 * accepts bytes split anywhere, passing a payload straight from the input when it arrives whole
 * and buffering it otherwise; finish reports a stream cut mid-message or one with no message.
 */
#include "grpc/frame_reader.h"

#include <algorithm>
#include <string>

#include "grpc/wire.h"

namespace mirta::grpc {

namespace {

// A buffer that once held a large message is not kept at that size between calls.
constexpr std::size_t kKeptCapacity = 64 * 1024;

Status internal(std::string message) {
  return Status{StatusCode::kInternal, std::move(message), {}};
}

}  // namespace

std::optional<Status> FrameReader::feed(std::span<const std::byte> data, UnaryCall& call) {
  while (!data.empty()) {
    if (!in_payload_) {
      const std::size_t take = std::min(kFramePrefixSize - prefix_len_, data.size());
      std::copy_n(data.begin(), take, prefix_ + prefix_len_);
      prefix_len_ += take;
      data = data.subspan(take);
      if (prefix_len_ < kFramePrefixSize) break;
      if (auto status = start_message(call)) return status;
      continue;
    }
    const std::size_t missing = length_ - payload_.size();
    // This path applies only when nothing is buffered yet; e.g. with length 100 and 150 bytes in
    // hand, 100 bytes go out uncopied and the loop goes on with the other 50.
    if (payload_.empty() && data.size() >= missing) {
      // The whole message is in this piece: no copy.
      auto status = deliver(data.first(missing), call);
      data = data.subspan(missing);
      if (status) return status;
      continue;
    }
    const std::size_t take = std::min(missing, data.size());
    grow(payload_.size() + take);
    payload_.insert(payload_.end(), data.begin(), data.begin() + take);
    data = data.subspan(take);
    if (payload_.size() == length_) {
      auto status = deliver(payload_, call);
      // The span given to on_message points into payload_, which is cleared right after delivery.
      release();
      if (status) return status;
    }
  }
  return std::nullopt;
}

std::optional<Status> FrameReader::start_message(UnaryCall& call) {
  const auto flag = std::to_integer<unsigned>(prefix_[0]);
  // Only flag 0, uncompressed, gets through; 1 and every higher value are refused.
  if (flag == 1) {
    return internal(
        "protocol error: received message with compressed-flag but no grpc-encoding was specified");
  }
  if (flag > 1) {
    return internal("protocol error: received message with invalid compression flag: " +
                    std::to_string(flag) + " (valid flags are 0 and 1), while sending request");
  }
  const std::uint32_t length = std::to_integer<std::uint32_t>(prefix_[1]) << 24 |
                               std::to_integer<std::uint32_t>(prefix_[2]) << 16 |
                               std::to_integer<std::uint32_t>(prefix_[3]) << 8 |
                               std::to_integer<std::uint32_t>(prefix_[4]);
  // Checked before anything is buffered, so an oversized announced length costs no memory.
  if (length > kMaxRequestMessage) {
    return Status{StatusCode::kOutOfRange,
                  "Error, message length too large: found " + std::to_string(length) +
                      " bytes, the limit is: " + std::to_string(kMaxRequestMessage) + " bytes",
                  {}};
  }
  prefix_len_ = 0;
  length_ = length;
  in_payload_ = true;
  // An empty message has no payload bytes to wait for, so it is delivered at once.
  if (length == 0) return deliver({}, call);
  return std::nullopt;
}

std::optional<Status> FrameReader::deliver(std::span<const std::byte> payload, UnaryCall& call) {
  in_payload_ = false;
  const bool first = messages_ == 0;
  ++messages_;
  return call.on_message(payload, first);
}

std::optional<Status> FrameReader::finish() const {
  // A half-read prefix or a payload short of its length means the stream ended mid-message.
  if (in_payload_ || prefix_len_ > 0) return internal("Unexpected EOF decoding stream.");
  if (messages_ == 0) return internal("Missing request message.");
  return std::nullopt;
}

void FrameReader::reset() {
  prefix_len_ = 0;
  in_payload_ = false;
  length_ = 0;
  messages_ = 0;
  release();
}

// Grows in small steps as the message arrives, never beyond the announced length: a
// partial message holds little more than what was received.
void FrameReader::grow(std::size_t needed) {
  if (needed <= payload_.capacity()) return;
  // E.g. length 1 MiB, capacity 0, 16 KiB needed: reserves max(16 KiB, 0 + 64 KiB) = 64 KiB, then
  // 128 KiB on the next growth, and never past the 1 MiB length.
  payload_.reserve(
      std::min<std::size_t>(length_, std::max(needed, payload_.capacity() + kKeptCapacity)));
}

void FrameReader::reserve_message() {
  if (in_payload_) payload_.reserve(length_);
}

// Between messages nothing is buffered; a small buffer stays for the next one.
void FrameReader::release() {
  payload_.clear();
  // clear keeps the capacity, so a buffer above 64 KiB is freed by swapping with an empty vector.
  if (payload_.capacity() > kKeptCapacity) std::vector<std::byte>().swap(payload_);
}

}  // namespace mirta::grpc
