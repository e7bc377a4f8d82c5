/*
 * Serves the grpc.health.v1.Health paths beside the search methods. start_health_call picks a
 * Check or Watch call by exact path. Check decodes its request the way the search calls do,
 * answers through check_health and encodes one optional varint field. Watch refuses every message
 * and every run with UNIMPLEMENTED. No state is kept between calls.
 */
#include "proto/health.h"

#include <utility>

#include "proto/wire.h"

namespace mirta::proto {
namespace {

// Field 1 with the varint wire type, worked out at compile time.
constexpr uint64_t kStatusKey = make_key(1, WireType::kVarint);

// One Check call: the first request is kept, later ones are decoded and dropped.
class HealthCheckCall final : public grpc::UnaryCall {
 public:
  // Like the search calls: a later message that fails to decode fails the call, and only the first
  // request is kept.
  std::optional<grpc::Status> on_message(std::span<const std::byte> payload, bool first) override {
    auto decoded = decode_health_check_request(payload);
    if (!decoded) return grpc::Status{grpc::StatusCode::kInternal, decoded.error().message(), {}};
    if (first) request_ = std::move(decoded).value();
    return std::nullopt;
  }

  std::optional<grpc::Status> run(std::string& out) override {
    if (!request_) return grpc::Status{grpc::StatusCode::kInternal, "Missing request message.", {}};
    HealthCheckResponse response;
    // A NOT_FOUND from check_health returns before anything is written to out.
    if (auto status = check_health(*request_, response)) return status;
    encode(response, out);
    return std::nullopt;
  }

 private:
  std::optional<HealthCheckRequest> request_;
};

// Watch streams status changes; a unary server cannot, and says so instead of
// leaving a watcher waiting for a stream that never comes.
class HealthWatchCall final : public grpc::UnaryCall {
 public:
  // Refuses at the first message as well as at run, so the UNIMPLEMENTED answer comes whichever of
  // the two the transport reaches.
  std::optional<grpc::Status> on_message(std::span<const std::byte>, bool) override {
    return unimplemented();
  }
  std::optional<grpc::Status> run(std::string&) override { return unimplemented(); }

 private:
  static grpc::Status unimplemented() {
    return {grpc::StatusCode::kUnimplemented,
            "grpc.health.v1.Health/Watch is a streaming method and this server serves unary "
            "calls only; poll grpc.health.v1.Health/Check instead",
            {}};
  }
};

}  // namespace

size_t encoded_len(const HealthCheckResponse& response) {
  const auto value = static_cast<int64_t>(response.status);
  // UNKNOWN (0) is the default and is left out, giving an empty message.
  if (value == 0) return 0;
  // Example: SERVING takes one key byte and one value byte, 2 in all.
  return varint_length(kStatusKey) + varint_length(static_cast<uint64_t>(value));
}

void encode(const HealthCheckResponse& response, std::string& out) {
  const size_t start = out.size();
  // out grows before the zero check; that is harmless, because the length is then 0.
  out.resize(start + encoded_len(response));
  const auto value = static_cast<int64_t>(response.status);
  if (value == 0) return;
  WireWriter w(out.data() + start);
  w.write_varint(kStatusKey);
  // Enums go on the wire like int32: sign-extended to 64 bits.
  w.write_varint(static_cast<uint64_t>(value));
}

std::optional<grpc::Status> check_health(const HealthCheckRequest& request,
                                         HealthCheckResponse& response) {
  // An empty name asks about the whole server. Both it and this service's exact name answer
  // SERVING; any other name, such as "grpc.health.v1.Health", gets NOT_FOUND listing the names
  // served here.
  if (request.service.empty() || request.service == kMirtaSearchServiceName) {
    response.status = ServingStatus::kServing;
    return std::nullopt;
  }
  return grpc::Status{grpc::StatusCode::kNotFound,
                      "unknown service \"" + request.service +
                          "\": this server reports on \"\" "
                          "(the whole server) and \"" +
                          std::string(kMirtaSearchServiceName) + "\"",
                      {}};
}

std::unique_ptr<grpc::UnaryCall> start_health_call(std::string_view path) {
  // A nullptr from here becomes the dispatcher's answer for an unknown path.
  if (path == kHealthCheckPath) return std::make_unique<HealthCheckCall>();
  if (path == kHealthWatchPath) return std::make_unique<HealthWatchCall>();
  return nullptr;
}

}  // namespace mirta::proto
