// GetChargingStationClusters: the box and zoom checked and turned into a range of cells,
// answered by the store's cluster counts (data/charger_clusters.h).
#include <cmath>
#include <string>
#include <vector>

#include "proto/error_status.h"
#include "search/charger_request.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

constexpr int32_t kMaxZoom = 20;
// Cells are tiles two levels below the map's: a 256-pixel tile is cut into 4 x 4.
constexpr int kCellLevelsBelowZoom = 2;
// A screen at its own zoom covers a few hundred cells; this bounds a careless request.
constexpr uint64_t kMaxCells = 65536;

Result<TileRange> cells_of(const proto::ChargingStationClustersRequest& r) {
  const std::pair<const char*, double> bounds[] = {{"min_longitude", r.min_longitude},
                                                   {"min_latitude", r.min_latitude},
                                                   {"max_longitude", r.max_longitude},
                                                   {"max_latitude", r.max_latitude}};
  for (const auto& [name, value] : bounds) {
    if (std::isnan(value)) return Error::invalid_argument(std::string(name) + " must be a number");
  }
  if (r.zoom < 0 || r.zoom > kMaxZoom) {
    return Error::invalid_argument("zoom must be from 0 to " + std::to_string(kMaxZoom));
  }
  const int level = r.zoom + kCellLevelsBelowZoom;
  const ChargerQuadtree::Tile nw =
      ChargerQuadtree::tile_of({r.max_latitude, r.min_longitude}, level);
  const ChargerQuadtree::Tile se =
      ChargerQuadtree::tile_of({r.min_latitude, r.max_longitude}, level);
  const uint64_t cells = uint64_t{se.x - nw.x + 1} * uint64_t{se.y - nw.y + 1};
  if (cells > kMaxCells) {
    return Error::invalid_argument("the box spans " + std::to_string(cells) + " cells at zoom " +
                                   std::to_string(r.zoom) + ", more than " +
                                   std::to_string(kMaxCells) + ": zoom out or send a smaller box");
  }
  return TileRange{level, nw.x, se.x, nw.y, se.y};
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_station_clusters(
    const proto::ChargingStationClustersRequest& request,
    proto::ChargingStationClustersResponse& response) const {
  const std::shared_ptr<const ChargerStore> store = charger_store();
  Result<TileRange> cells = cells_of(request);
  if (!cells) return proto::status_for(cells.error());
  Result<ChargerFilter> filter = charger_filter_for(*store, request.filter);
  if (!filter) return proto::status_for(filter.error());
  // A box with a minimum above its maximum holds no cell.
  if (!(request.min_latitude <= request.max_latitude) ||
      !(request.min_longitude <= request.max_longitude)) {
    return std::nullopt;
  }
  std::vector<ChargerCluster> found;
  store->clusters().clusters(store->positions(), store->quadtree(), store->attributes(), *filter,
                             *cells, found);
  response.clusters.reserve(found.size());
  for (const ChargerCluster& c : found) {
    response.clusters.push_back({.count = c.count,
                                 .latitude = c.latitude,
                                 .longitude = c.longitude,
                                 .max_power_kw = c.max_power_kw,
                                 .station_id = c.count == 1 ? store->map_table().id(c.station) : 0,
                                 .cell_x = c.tile.x,
                                 .cell_y = c.tile.y});
    response.total += c.count;
  }
  return std::nullopt;
}

}  // namespace mirta
