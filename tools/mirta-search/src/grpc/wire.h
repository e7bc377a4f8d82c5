// gRPC message framing constants and the small pure rules around them: the 5-byte
// prefix, the request and response size limits, the request path and the
// "grpc-encoding" check. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "grpc/status.h"

namespace mirta::grpc {

// 1 byte compressed flag, 4 bytes big-endian length.
inline constexpr std::size_t kFramePrefixSize = 5;
// Largest request message accepted (the server default; the service sets none).
inline constexpr std::uint32_t kMaxRequestMessage = 4194304;
// Largest response message a frame prefix can announce.
inline constexpr std::uint64_t kMaxResponseMessage = 4294967295u;

// Writes the prefix of an uncompressed message of `length` bytes to out[0..5).
void write_frame_prefix(char* out, std::uint32_t length);

// RESOURCE_EXHAUSTED when a response message of `length` bytes cannot be framed.
std::optional<Status> check_response_size(std::uint64_t length);

// The method path of a request target: the query part dropped, "" read as "/".
std::string_view request_path(std::string_view target);

// UNIMPLEMENTED when the request names a compression other than identity;
// a value that is not visible ASCII counts as no compression.
std::optional<Status> check_request_encoding(std::string_view encoding);

}  // namespace mirta::grpc
