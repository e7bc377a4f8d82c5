// The state of one call on an H2Session, from its first header to its last frame.
// Private to the session's own files; used from the connection's loop only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "grpc/call_job.h"
#include "grpc/frame_reader.h"
#include "grpc/h2_session.h"

namespace mirta::grpc {

struct H2Session::Stream {
  enum class Phase { kHeaders, kBody, kRunning, kSending, kDone };

  void reset() {
    phase = Phase::kHeaders;
    path.clear();
    encoding.clear();
    has_encoding = false;
    request_ended = false;
    timeout.reset();
    deadline_armed = false;
    call.reset();
    reader.reset();
    job.reset();
    sent = 0;
    held = 0;
    admitted = 0;
    waiting = false;
    stream_owed = 0;
    response_held = 0;
    parked = false;
  }

  std::int32_t id = 0;
  Phase phase = Phase::kHeaders;
  std::string path;
  std::string encoding;
  bool has_encoding = false;
  bool request_ended = false;
  std::optional<std::chrono::nanoseconds> timeout;
  bool deadline_armed = false;
  std::unique_ptr<UnaryCall> call;
  FrameReader reader;
  std::shared_ptr<CallJob> job;
  std::size_t sent = 0;
  // Request bytes this stream holds (counted in the budgets), the length admitted
  // for its message (0 when not admitted), and received bytes whose stream credit
  // waits for admission.
  std::size_t held = 0;
  std::size_t admitted = 0;
  bool waiting = false;
  std::size_t stream_owed = 0;
  // Bytes of the encoded response not yet released.
  std::size_t response_held = 0;
  // The request is complete; the call waits for response room.
  bool parked = false;
};

}  // namespace mirta::grpc
