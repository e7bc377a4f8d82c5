/*
 * Runs the operation after a zeroed 5-byte prefix, then writes the response length into that
 * prefix, or drops an oversized response as a status after headers.
 */
#include "grpc/call_job.h"

#include "grpc/wire.h"

namespace mirta::grpc {

void CallJob::run() {
  framed.assign(kFramePrefixSize, '\0');
  status = call->run(framed);
  if (status) return;
  const std::uint64_t length = framed.size() - kFramePrefixSize;
  status = check_response_size(length);
  if (status) {
    status_after_headers = true;
    std::string().swap(framed);
    return;
  }
  write_frame_prefix(framed.data(), static_cast<std::uint32_t>(length));
}

}  // namespace mirta::grpc
