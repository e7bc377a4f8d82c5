// The part of a call that runs apart from the HTTP/2 session: the operation and its
// framed response. Built on the connection's loop, run once there, then read back;
// used from that loop only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "grpc/service.h"
#include "grpc/status.h"

namespace mirta::grpc {

struct CallJob {
  explicit CallJob(std::unique_ptr<UnaryCall> c) : call(std::move(c)) {}

  // Runs the operation and frames its response.
  void run();

  std::unique_ptr<UnaryCall> call;
  // The 5-byte frame prefix followed by the encoded response.
  std::string framed;
  // The status that ends the call instead of a response.
  std::optional<Status> status;
  // The status arose while framing the response, after the response headers.
  bool status_after_headers = false;
};

}  // namespace mirta::grpc
