// SearchServiceImpl: the one service object, holding both data sets through shared
// read-only handles. Its operations read only immutable data, so any number of
// calls may run at once on any threads.
#pragma once

#include <memory>
#include <string>

#include "data/charger_store.h"
#include "data/charger_store_handle.h"
#include "data/core_search_runtime.h"
#include "proto/service.h"

namespace mirta {

class SearchServiceImpl final : public proto::MirtaSearchService {
 public:
  SearchServiceImpl(std::shared_ptr<const CoreSearchRuntime> core_search_runtime,
                    std::shared_ptr<const ChargerStore> charger_store)
      : SearchServiceImpl(std::move(core_search_runtime),
                          std::make_shared<ChargerStoreHandle>(std::move(charger_store))) {}
  // A charger store that may be replaced while serving (data/charger_store_handle.h).
  SearchServiceImpl(std::shared_ptr<const CoreSearchRuntime> core_search_runtime,
                    std::shared_ptr<ChargerStoreHandle> charger_store)
      : core_search_runtime_(std::move(core_search_runtime)),
        charger_store_(std::move(charger_store)) {}

  std::optional<grpc::Status> search_locations(
      const proto::SearchLocationsRequest& request,
      proto::SearchLocationsResponse& response) const override;
  std::optional<grpc::Status> get_charging_stations_in_box(
      const proto::ChargingStationBoxRequest& request,
      proto::ChargingStationBoxResponse& response) const override;
  std::optional<grpc::Status> encode_charging_stations_in_box(
      const proto::ChargingStationBoxRequest& request, std::string& out) const override;
  std::optional<grpc::Status> autocomplete_locations(
      const proto::SearchLocationsRequest& request,
      proto::SearchLocationsResponse& response) const override;
  std::optional<grpc::Status> reverse_locations(
      const proto::ReverseLocationsRequest& request,
      proto::ReverseLocationsResponse& response) const override;

  std::optional<grpc::Status> nearest_charging_stations(
      const proto::NearestChargingStationsRequest& request,
      proto::NearbyChargingStationsResponse& response) const override;
  std::optional<grpc::Status> charging_stations_along_route(
      const proto::ChargingStationsAlongRouteRequest& request,
      proto::NearbyChargingStationsResponse& response) const override;
  std::optional<grpc::Status> get_charging_station_clusters(
      const proto::ChargingStationClustersRequest& request,
      proto::ChargingStationClustersResponse& response) const override;

 private:
  // The store a call answers from, kept by the call until it ends.
  std::shared_ptr<const ChargerStore> charger_store() const { return charger_store_->get(); }

  std::shared_ptr<const CoreSearchRuntime> core_search_runtime_;
  std::shared_ptr<ChargerStoreHandle> charger_store_;
};

}  // namespace mirta
