// MirtaSearchServiceServer: routes the method paths of mirta_search.MirtaSearchService
// to a shared MirtaSearchService, decoding requests and encoding responses with
// proto/codec.h. Cheap to copy; copies and calls share the service object, which must
// be safe for concurrent use. The dispatcher itself keeps no per-call state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grpc/service.h"
#include "proto/service.h"

namespace mirta::proto {

inline constexpr std::string_view kSearchLocationsPath =
    "/mirta_search.MirtaSearchService/SearchLocations";
inline constexpr std::string_view kGetChargingStationsInBoxPath =
    "/mirta_search.MirtaSearchService/GetChargingStationsInBox";
inline constexpr std::string_view kAutocompleteLocationsPath =
    "/mirta_search.MirtaSearchService/AutocompleteLocations";
inline constexpr std::string_view kNearestChargingStationsPath =
    "/mirta_search.MirtaSearchService/NearestChargingStations";
inline constexpr std::string_view kChargingStationsAlongRoutePath =
    "/mirta_search.MirtaSearchService/ChargingStationsAlongRoute";
inline constexpr std::string_view kGetChargingStationClustersPath =
    "/mirta_search.MirtaSearchService/GetChargingStationClusters";
inline constexpr std::string_view kReverseLocationsPath =
    "/mirta_search.MirtaSearchService/ReverseLocations";

template <class Req>
using EncodedOperation = std::optional<grpc::Status> (MirtaSearchService::*)(const Req&,
                                                                             std::string&) const;

// Per-method adapter: holds the service and runs one operation on a decoded request.
// With kEncoded the service encodes the answer itself.
template <class Req, class Resp,
          std::optional<grpc::Status> (MirtaSearchService::*kOperation)(const Req&, Resp&) const,
          EncodedOperation<Req> kEncoded = nullptr>
class MethodSvc {
 public:
  using Request = Req;
  using Response = Resp;
  explicit MethodSvc(std::shared_ptr<const MirtaSearchService> inner) : inner_(std::move(inner)) {}
  std::optional<grpc::Status> call(const Request& request, Response& response) const {
    return ((*inner_).*kOperation)(request, response);
  }
  // Appends the encoded response to `out`, or returns the status to answer with.
  std::optional<grpc::Status> call_encoded(const Request& request, std::string& out) const {
    if constexpr (kEncoded != nullptr) {
      return ((*inner_).*kEncoded)(request, out);
    } else {
      Response response;
      if (auto status = call(request, response)) return status;
      encode(response, out);
      return std::nullopt;
    }
  }

 private:
  std::shared_ptr<const MirtaSearchService> inner_;
};

using SearchLocationsSvc = MethodSvc<SearchLocationsRequest, SearchLocationsResponse,
                                     &MirtaSearchService::search_locations>;
using GetChargingStationsInBoxSvc = MethodSvc<ChargingStationBoxRequest, ChargingStationBoxResponse,
                                              &MirtaSearchService::get_charging_stations_in_box,
                                              &MirtaSearchService::encode_charging_stations_in_box>;
using AutocompleteLocationsSvc = MethodSvc<SearchLocationsRequest, SearchLocationsResponse,
                                           &MirtaSearchService::autocomplete_locations>;
using NearestChargingStationsSvc =
    MethodSvc<NearestChargingStationsRequest, NearbyChargingStationsResponse,
              &MirtaSearchService::nearest_charging_stations>;
using ChargingStationsAlongRouteSvc =
    MethodSvc<ChargingStationsAlongRouteRequest, NearbyChargingStationsResponse,
              &MirtaSearchService::charging_stations_along_route>;
using GetChargingStationClustersSvc =
    MethodSvc<ChargingStationClustersRequest, ChargingStationClustersResponse,
              &MirtaSearchService::get_charging_station_clusters>;
using ReverseLocationsSvc = MethodSvc<ReverseLocationsRequest, ReverseLocationsResponse,
                                      &MirtaSearchService::reverse_locations>;

class MirtaSearchServiceServer final : public grpc::Service {
 public:
  explicit MirtaSearchServiceServer(std::shared_ptr<const MirtaSearchService> inner)
      : inner_(std::move(inner)) {}

  // A call for exactly one of the method paths or of the health service's paths
  // (proto/health.h), compared byte for byte with the query part already removed;
  // else nullptr for the unimplemented answer.
  std::unique_ptr<grpc::UnaryCall> start_call(std::string_view path) const override;

 private:
  std::shared_ptr<const MirtaSearchService> inner_;
};

}  // namespace mirta::proto
