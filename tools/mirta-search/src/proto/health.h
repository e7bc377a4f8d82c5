// The gRPC health checking service (grpc.health.v1.Health) beside mirta_search's own:
// its two messages, their codec, and the calls the dispatcher starts for its paths.
// The process listens only once its data has loaded, so whoever can ask is told
// SERVING. Everything here is stateless and safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "grpc/service.h"

namespace mirta::proto {

inline constexpr std::string_view kHealthCheckPath = "/grpc.health.v1.Health/Check";
inline constexpr std::string_view kHealthWatchPath = "/grpc.health.v1.Health/Watch";

// The service names a Check may ask about: "" (the whole server) and this one.
inline constexpr std::string_view kMirtaSearchServiceName = "mirta_search.MirtaSearchService";

struct HealthCheckRequest {
  std::string service;
};

enum class ServingStatus : int32_t {
  kUnknown = 0,
  kServing = 1,
  kNotServing = 2,
  kServiceUnknown = 3,
};

struct HealthCheckResponse {
  ServingStatus status = ServingStatus::kUnknown;
};

// Same strictness and error texts as the mirta_search requests (proto/codec.h).
Result<HealthCheckRequest> decode_health_check_request(std::span<const std::byte> payload);

size_t encoded_len(const HealthCheckResponse& response);
void encode(const HealthCheckResponse& response, std::string& out);

// The answer to one Check: the response, or NOT_FOUND for a service not served here.
std::optional<grpc::Status> check_health(const HealthCheckRequest& request,
                                         HealthCheckResponse& response);

// A call for the Check or Watch path, else nullptr.
std::unique_ptr<grpc::UnaryCall> start_health_call(std::string_view path);

}  // namespace mirta::proto
