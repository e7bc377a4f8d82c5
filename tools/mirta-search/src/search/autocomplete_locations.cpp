// AutocompleteLocations: the location search for text still being typed. Validation,
// limit and bias as SearchLocations; the search itself is search/autocomplete.h over
// the token dictionary, which an index built before it lacks.
#include <optional>

#include "proto/error_status.h"
#include "search/autocomplete.h"
#include "search/autocomplete_terms.h"
#include "search/fuzzy_autocomplete.h"
#include "search/location_request.h"
#include "search/search_filters.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

constexpr const char* kNoDictionary =
    "the index has no token dictionary for autocomplete; rebuild it with `mirta-index`";

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::autocomplete_locations(
    const proto::SearchLocationsRequest& request, proto::SearchLocationsResponse& response) const {
  if (auto rejected = search::check_query_length(request.query)) return rejected;
  const size_t limit = search::clamped_limit(request.limit);
  const std::optional<core_search::SearchBias> bias = search::bias_of(request);
  auto filters = search::SearchFilters::of(request);
  if (!filters) return proto::status_for(filters.error());
  const search::AutocompleteTerms terms = search::autocomplete_terms(request.query);
  if (terms.ordered.empty()) return std::nullopt;

  std::string corrected;
  auto ranked = search::in_one_index(*core_search_runtime_, [&](IndexView& view) {
    corrected.clear();  // from an attempt on an index swapped meanwhile
    auto hits = search::autocomplete_in(view, request.query, terms, bias, limit, {}, &*filters);
    if (!hits || !*hits || !(*hits)->empty() || !request.fuzzy) return hits;
    return search::autocomplete_mended(view, request.query, terms, bias, limit, &*filters,
                                       corrected);
  });
  if (!ranked) return proto::status_for(ranked.error());
  if (!*ranked) return proto::status_for(Error::failed_precondition(kNoDictionary));
  search::append_hits(std::move(**ranked), response);
  response.corrected_query = std::move(corrected);
  return std::nullopt;
}

}  // namespace mirta
