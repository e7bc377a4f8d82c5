// The service interface `MirtaSearchService`: the operations the dispatcher
// (proto/dispatcher.h) calls. Implementations are shared by all calls on all threads
// and must be safe for concurrent use.
#pragma once

#include <optional>
#include <string>

#include "grpc/status.h"
#include "proto/codec.h"
#include "proto/messages.h"

namespace mirta::proto {

class MirtaSearchService {
 public:
  virtual ~MirtaSearchService() = default;

  // Fills `response` and returns nullopt, or returns the status to answer with.
  virtual std::optional<grpc::Status> search_locations(const SearchLocationsRequest& request,
                                                       SearchLocationsResponse& response) const = 0;
  virtual std::optional<grpc::Status> get_charging_stations_in_box(
      const ChargingStationBoxRequest& request, ChargingStationBoxResponse& response) const = 0;
  // The same answer appended to `out` already encoded. A service that can encode
  // straight from its data overrides this and skips building the messages.
  virtual std::optional<grpc::Status> encode_charging_stations_in_box(
      const ChargingStationBoxRequest& request, std::string& out) const {
    ChargingStationBoxResponse response;
    if (auto status = get_charging_stations_in_box(request, response)) return status;
    encode(response, out);
    return std::nullopt;
  }
  // Search for text still being typed; services without it answer UNIMPLEMENTED.
  virtual std::optional<grpc::Status> autocomplete_locations(const SearchLocationsRequest&,
                                                             SearchLocationsResponse&) const {
    return grpc::Status{grpc::StatusCode::kUnimplemented, {}, {}};
  }
  // The charging stations nearest a point, along a route, and counted per map cell;
  // services without them answer UNIMPLEMENTED.
  virtual std::optional<grpc::Status> nearest_charging_stations(
      const NearestChargingStationsRequest&, NearbyChargingStationsResponse&) const {
    return grpc::Status{grpc::StatusCode::kUnimplemented, {}, {}};
  }
  virtual std::optional<grpc::Status> charging_stations_along_route(
      const ChargingStationsAlongRouteRequest&, NearbyChargingStationsResponse&) const {
    return grpc::Status{grpc::StatusCode::kUnimplemented, {}, {}};
  }
  virtual std::optional<grpc::Status> get_charging_station_clusters(
      const ChargingStationClustersRequest&, ChargingStationClustersResponse&) const {
    return grpc::Status{grpc::StatusCode::kUnimplemented, {}, {}};
  }
  // The documents nearest a point; services without it answer UNIMPLEMENTED.
  virtual std::optional<grpc::Status> reverse_locations(const ReverseLocationsRequest&,
                                                        ReverseLocationsResponse&) const {
    return grpc::Status{grpc::StatusCode::kUnimplemented, {}, {}};
  }
};

}  // namespace mirta::proto
