/*
 * Builds and checks a gRPC message on the wire: the 5-byte prefix of an uncompressed message, the
 * largest response that prefix can carry, the method path of a request target, and the refusal of
 * compressed requests.
 */
#include "grpc/wire.h"

#include <string>

namespace mirta::grpc {

void write_frame_prefix(char* out, std::uint32_t length) {
  // Byte 0 is the compressed flag, always 0 here; the length follows big-endian, so 300 becomes 00
  // 00 00 01 2C.
  out[0] = 0;
  out[1] = static_cast<char>(length >> 24);
  out[2] = static_cast<char>(length >> 16);
  out[3] = static_cast<char>(length >> 8);
  out[4] = static_cast<char>(length);
}

std::optional<Status> check_response_size(std::uint64_t length) {
  if (length <= kMaxResponseMessage) return std::nullopt;
  return Status{
      StatusCode::kResourceExhausted,
      "Cannot return body with more than 4GB of data but got " + std::to_string(length) + " bytes",
      {}};
}

std::string_view request_path(std::string_view target) {
  // Everything from the first '?' is dropped: "/pkg.Svc/Get?x=1" gives "/pkg.Svc/Get", and "?x=1"
  // gives "/".
  std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

namespace {

// Header-value sense of "visible": printable ASCII, space and tab.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::optional<Status> check_request_encoding(std::string_view encoding) {
  if (encoding == "identity" || !is_visible_ascii(encoding)) return std::nullopt;
  Status status{StatusCode::kUnimplemented,
                "Content is compressed with `" + std::string(encoding) + "` which isn't supported",
                {}};
  // The reply names identity as the encoding the server accepts.
  status.metadata.emplace_back("grpc-accept-encoding", "identity");
  return status;
}

}  // namespace mirta::grpc
