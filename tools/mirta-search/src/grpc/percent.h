// Escaping of "grpc-message" values as the gRPC protocol requires: bytes outside
// printable ASCII, and "%" itself, become "%XX". Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace mirta::grpc {

std::string percent_encode_message(std::string_view message);

}  // namespace mirta::grpc
