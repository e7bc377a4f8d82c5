/*
 * Turns a method path into a call object that decodes the request, runs the matching service
 * operation and encodes its answer. The decode_request overloads pick a decoder by adapter type,
 * so one MethodCall template serves all seven methods. start_call tests each mirta_search path in
 * turn and then falls back to the health paths. Each call it returns holds its own adapter and
 * shares only the service object. The transport feeds messages to on_message and then calls run.
 */
#include "proto/dispatcher.h"

#include <utility>

#include "proto/codec.h"
#include "proto/health.h"

namespace mirta::proto {
namespace {

// The unused second parameter only selects the overload; SearchLocations and AutocompleteLocations
// share one request type and therefore one decoder.
Result<SearchLocationsRequest> decode_request(std::span<const std::byte> payload,
                                              const SearchLocationsSvc&) {
  return decode_search_locations_request(payload);
}
Result<SearchLocationsRequest> decode_request(std::span<const std::byte> payload,
                                              const AutocompleteLocationsSvc&) {
  return decode_search_locations_request(payload);
}
Result<ChargingStationBoxRequest> decode_request(std::span<const std::byte> payload,
                                                 const GetChargingStationsInBoxSvc&) {
  return decode_charging_station_box_request(payload);
}
Result<NearestChargingStationsRequest> decode_request(std::span<const std::byte> payload,
                                                      const NearestChargingStationsSvc&) {
  return decode_nearest_charging_stations_request(payload);
}
Result<ChargingStationsAlongRouteRequest> decode_request(std::span<const std::byte> payload,
                                                         const ChargingStationsAlongRouteSvc&) {
  return decode_charging_stations_along_route_request(payload);
}
Result<ChargingStationClustersRequest> decode_request(std::span<const std::byte> payload,
                                                      const GetChargingStationClustersSvc&) {
  return decode_charging_station_clusters_request(payload);
}
Result<ReverseLocationsRequest> decode_request(std::span<const std::byte> payload,
                                               const ReverseLocationsSvc&) {
  return decode_reverse_locations_request(payload);
}

// One unary call through a per-method adapter: keeps the first request, decodes and
// drops later ones, then runs the operation and appends the encoded response.
template <class Svc>
class MethodCall final : public grpc::UnaryCall {
 public:
  explicit MethodCall(Svc svc) : svc_(std::move(svc)) {}

  // Every message is decoded, so a malformed later message still fails the call with INTERNAL and
  // the decoder's text; of the valid ones only the first is kept.
  std::optional<grpc::Status> on_message(std::span<const std::byte> payload, bool first) override {
    auto decoded = decode_request(payload, svc_);
    if (!decoded) return grpc::Status{grpc::StatusCode::kInternal, decoded.error().message(), {}};
    if (first) request_ = std::move(decoded).value();
    return std::nullopt;
  }

  std::optional<grpc::Status> run(std::string& out) override {
    // The transport runs a call only after its first message; this keeps a misuse
    // from reaching the operation with a request nobody sent.
    if (!request_) return grpc::Status{grpc::StatusCode::kInternal, "Missing request message.", {}};
    // On success the adapter appends the encoded answer to out and returns nullopt; a returned
    // status is the call's answer instead.
    return svc_.call_encoded(*request_, out);
  }

 private:
  Svc svc_;
  // Empty until a first message decodes; run refuses to go on while it is empty.
  std::optional<typename Svc::Request> request_;
};

}  // namespace

// The seven comparisons are exact and the paths are distinct, so their order does not matter. A
// path matching none of them, and no health path either, ends as nullptr from start_health_call.
std::unique_ptr<grpc::UnaryCall> MirtaSearchServiceServer::start_call(std::string_view path) const {
  if (path == kSearchLocationsPath) {
    return std::make_unique<MethodCall<SearchLocationsSvc>>(SearchLocationsSvc(inner_));
  }
  if (path == kGetChargingStationsInBoxPath) {
    return std::make_unique<MethodCall<GetChargingStationsInBoxSvc>>(
        GetChargingStationsInBoxSvc(inner_));
  }
  if (path == kAutocompleteLocationsPath) {
    return std::make_unique<MethodCall<AutocompleteLocationsSvc>>(AutocompleteLocationsSvc(inner_));
  }
  if (path == kNearestChargingStationsPath) {
    return std::make_unique<MethodCall<NearestChargingStationsSvc>>(
        NearestChargingStationsSvc(inner_));
  }
  if (path == kChargingStationsAlongRoutePath) {
    return std::make_unique<MethodCall<ChargingStationsAlongRouteSvc>>(
        ChargingStationsAlongRouteSvc(inner_));
  }
  if (path == kGetChargingStationClustersPath) {
    return std::make_unique<MethodCall<GetChargingStationClustersSvc>>(
        GetChargingStationClustersSvc(inner_));
  }
  if (path == kReverseLocationsPath) {
    return std::make_unique<MethodCall<ReverseLocationsSvc>>(ReverseLocationsSvc(inner_));
  }
  // Probes and balancers ask the standard health service on the same port.
  return start_health_call(path);
}

}  // namespace mirta::proto
