// ReverseLocations: the documents nearest a point, through the spatial index that
// mirta-index writes beside the bucket files; an index built before it answers
// FAILED_PRECONDITION until rebuilt. Reads records and texts of the answer only.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "proto/error_status.h"
#include "search/location_request.h"
#include "search/search_doc.h"
#include "search/search_filters.h"
#include "search/search_service_impl.h"
#include "search/spatial_index.h"

namespace mirta {
namespace {

// A radius_m of 0 takes kDefaultRadiusM, and a limit of 0 takes kDefaultLimit before the shared
// 1..100 clamp.
constexpr double kDefaultRadiusM = 1000;
constexpr double kMaxRadiusM = 20'000'000;
constexpr int32_t kDefaultLimit = 10;
constexpr const char* kNoSpatialIndex =
    "the index has no spatial index for reverse lookup; rebuild it with `mirta-index`";

// isfinite rejects NaN, which would otherwise pass both range comparisons because they would be
// false.
Result<void> check_point(double latitude, double longitude) {
  if (!std::isfinite(latitude) || latitude < -90 || latitude > 90) {
    return Error::invalid_argument("latitude must be a finite number between -90 and 90");
  }
  if (!std::isfinite(longitude) || longitude < -180 || longitude > 180) {
    return Error::invalid_argument("longitude must be a finite number between -180 and 180");
  }
  return {};
}

// radius_of(0) gives 1000 and radius_of(500) gives 500; a negative, NaN or above-20000000 radius
// fails.
Result<double> radius_of(double radius_m) {
  if (radius_m == 0) return kDefaultRadiusM;
  if (!(radius_m > 0 && radius_m <= kMaxRadiusM)) {
    return Error::invalid_argument("radius_m must be above 0 and at most 20000000 metres");
  }
  return radius_m;
}

// Only 0 takes the default; a negative limit goes to clamped_limit unchanged.
size_t reverse_limit(int32_t limit) {
  return search::clamped_limit(limit == 0 ? kDefaultLimit : limit);
}

// The answer from one view of the index; nullopt when it has no spatial index.
Result<std::optional<std::vector<search::RankedHit>>> nearest_hits(
    IndexView& view, const proto::ReverseLocationsRequest& request, double radius_m, size_t limit,
    const search::SearchFilters& filters) {
  using Answer = std::optional<std::vector<search::RankedHit>>;
  const std::string path = view.lexical_bucket_dir() + "/" + index_format::kSpatialIndexFileName;
  auto mapped = view.file(path);
  if (!mapped) {
    // Asked only now: the common case, a file that is there, costs one system call less.
    if (!view.exists(path)) return Answer();
    return std::move(mapped).error();
  }
  // The docs file must hold exactly as many records as the spatial index counts documents;
  // otherwise kSpatialMismatch is returned.
  auto index = search::SpatialIndex::parse((*mapped)->bytes());
  if (!index) return std::move(index).error();
  auto files = search::SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  if (files->docs().size() != index->docs_size()) return Error(search::kSpatialMismatch);
  // The per-thread buffers keep their capacity across requests on a worker thread; answer is
  // cleared here before it is refilled.
  thread_local std::vector<search::NearbyDoc> nearby;
  index->nearest(request.latitude, request.longitude, radius_m, limit, filters, nearby);
  // Tested after the lookup, so results read from a file cut short during nearest are dropped as a
  // short read.
  if ((*mapped)->damaged()) return Error(search::kShortRead);
  thread_local std::vector<uint32_t> answer;
  answer.clear();
  for (const search::NearbyDoc& near : nearby) answer.push_back(near.doc);
  // All records and texts are requested before any is read, so their cache misses overlap.
  search::prefetch_search_docs(*files, answer);
  std::vector<search::RankedHit> hits;
  hits.reserve(nearby.size());
  thread_local std::string text;
  for (const search::NearbyDoc& near : nearby) {
    // text is reused for every document; each hit is built from it right after the read.
    auto doc = search::read_search_doc(*files, near.doc, text);
    if (!doc) return std::move(doc).error();
    // The distance travels in the score's place until the answer is made.
    hits.push_back({near.distance_m, near.doc, *doc, text});
  }
  return Answer(std::move(hits));
}

}  // namespace

// Every request check runs before the index is opened. The lookup then runs through in_one_index,
// which starts again on the new index if the directory was swapped while it ran.
std::optional<grpc::Status> SearchServiceImpl::reverse_locations(
    const proto::ReverseLocationsRequest& request,
    proto::ReverseLocationsResponse& response) const {
  if (auto r = check_point(request.latitude, request.longitude); !r) {
    return proto::status_for(r.error());
  }
  auto radius = radius_of(request.radius_m);
  if (!radius) return proto::status_for(radius.error());
  auto filters = search::SearchFilters::of(request);
  if (!filters) return proto::status_for(filters.error());
  const size_t limit = reverse_limit(request.limit);

  auto found = search::in_one_index(*core_search_runtime_, [&](IndexView& view) {
    return nearest_hits(view, request, *radius, limit, *filters);
  });
  if (!found) return proto::status_for(found.error());
  // A found value of nullopt means the view has no spatial index file.
  if (!*found) return proto::status_for(Error::failed_precondition(kNoSpatialIndex));
  // The hits go through append_hits on a search response so that they take the shape of search
  // hits. The distances are saved first, since append_hits consumes the vector whose scores carry
  // them.
  proto::SearchLocationsResponse as_search;
  std::vector<double> distances;
  for (const search::RankedHit& hit : **found) distances.push_back(hit.score);
  search::append_hits(std::move(**found), as_search);
  response.hits.reserve(as_search.hits.size());
  for (size_t i = 0; i < as_search.hits.size(); ++i) {
    proto::ReverseHit& out = response.hits.emplace_back();
    out.hit = std::move(as_search.hits[i]);
    // The score held the distance; it is cleared here, and the distance is moved to distance_m.
    out.hit.score = 0;
    out.distance_m = distances[i];
  }
  return std::nullopt;
}

}  // namespace mirta
