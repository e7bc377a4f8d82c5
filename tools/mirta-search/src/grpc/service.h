// What the HTTP/2 transport needs from a registered service: a call object per
// request path. The transport owns framing, limits, compression checks, deadlines
// and statuses; the call owns message decoding and the operation itself.
// A Service is shared by every connection and must be safe to use from many threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grpc/status.h"

namespace mirta::grpc {

// One unary call from first message to response. Used by one thread at a time.
class UnaryCall {
 public:
  virtual ~UnaryCall() = default;

  // Called for each complete request message in body order. The first (first == true)
  // is the request; later ones are decoded and dropped. A returned status ends the call.
  virtual std::optional<Status> on_message(std::span<const std::byte> payload, bool first) = 0;

  // Runs the operation on its connection's loop thread (it may block on file I/O, and
  // the loop's other streams and timers wait meanwhile) and appends the encoded
  // response message to `out`, or returns the status to end the call with.
  virtual std::optional<Status> run(std::string& out) = 0;
};

class Service {
 public:
  virtual ~Service() = default;

  // The call for an exact method path (query part already stripped), or nullptr when
  // the path is no method of this service (answered with UNIMPLEMENTED).
  virtual std::unique_ptr<UnaryCall> start_call(std::string_view path) const = 0;
};

}  // namespace mirta::grpc
