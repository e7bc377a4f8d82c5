// Splits a request body into gRPC message frames as the body arrives and hands each
// complete message to the call. Enforces the compressed-flag rules and the message
// size limit from the prefix, so no more than one message is ever buffered, and its
// buffer never grows past the announced length. One reader per call; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "grpc/service.h"
#include "grpc/status.h"

namespace mirta::grpc {

class FrameReader {
 public:
  // Consumes the next piece of the body, calling `call.on_message` for each message
  // it completes. A status ends the call; the reader must not be fed after one.
  std::optional<Status> feed(std::span<const std::byte> data, UnaryCall& call);

  // The status for a body that ended here: EOF inside a frame, or no message at all.
  std::optional<Status> finish() const;

  // Forgets all state (buffers keep their capacity unless it grew large).
  void reset();

  // Bytes of memory held for the message being collected (0 between messages).
  std::size_t buffered() const { return payload_.empty() ? 0 : payload_.capacity(); }

  // Announced length of the message being collected.
  std::uint32_t message_length() const { return length_; }

  // Makes room for the whole message being collected at once.
  void reserve_message();

 private:
  std::optional<Status> start_message(UnaryCall& call);
  std::optional<Status> deliver(std::span<const std::byte> payload, UnaryCall& call);
  void grow(std::size_t needed);
  void release();

  std::byte prefix_[5] = {};
  std::size_t prefix_len_ = 0;
  bool in_payload_ = false;
  std::uint32_t length_ = 0;
  std::vector<std::byte> payload_;
  std::uint64_t messages_ = 0;
};

}  // namespace mirta::grpc
