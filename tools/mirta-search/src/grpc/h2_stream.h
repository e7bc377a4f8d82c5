// The state of one call on an H2Session, from its first header to its last frame; its
// budget part (session_budget.h) is what the session's budget tracks of it.
// Private to the session's own files; used from the connection's loop only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "grpc/call_job.h"
#include "grpc/h2_session.h"
#include "grpc/session_budget.h"

namespace mirta::grpc {

struct H2Session::Stream : BudgetedStream {
  enum class Phase { kHeaders, kBody, kRunning, kSending, kDone };

  void reset() {
    reset_budget();
    phase = Phase::kHeaders;
    path.clear();
    encoding.clear();
    has_encoding = false;
    request_ended = false;
    timeout.reset();
    deadline_armed = false;
    call.reset();
    job.reset();
    sent = 0;
  }

  Phase phase = Phase::kHeaders;
  std::string path;
  std::string encoding;
  bool has_encoding = false;
  bool request_ended = false;
  std::optional<std::chrono::nanoseconds> timeout;
  bool deadline_armed = false;
  std::unique_ptr<UnaryCall> call;
  std::shared_ptr<CallJob> job;
  std::size_t sent = 0;
};

}  // namespace mirta::grpc
