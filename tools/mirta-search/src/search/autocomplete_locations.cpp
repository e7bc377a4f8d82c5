// AutocompleteLocations: the location search for text still being typed. Validation,
// limit and bias as SearchLocations; the search itself is search/autocomplete.h over
// the token dictionary, which an index built before it lacks.
#include <algorithm>
#include <optional>

#include "core_search/unicode_text.h"
#include "search/autocomplete.h"
#include "search/autocomplete_terms.h"
#include "search/token_dictionary.h"
#include "service/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kMinQueryChars = 2;
constexpr int32_t kMinLimit = 1;
constexpr int32_t kMaxLimit = 100;
constexpr const char* kQueryTooShort = "query must be at least 2 characters";
constexpr const char* kSearchFailed = "search failed: ";
constexpr const char* kNoDictionary =
    "the index has no token dictionary for autocomplete; rebuild it with `mirta-index`";
// FAILED_PRECONDITION: the index on disk predates the method.
constexpr auto kFailedPrecondition = static_cast<grpc::StatusCode>(9);

using core_search::SearchBias;

bool query_long_enough(std::string_view query) {
  const std::string_view trimmed = core_search::trim_white_space(query);
  if (trimmed.size() < kMinQueryChars) return false;
  return core_search::count_scalars(trimmed) >= kMinQueryChars;
}

std::optional<SearchBias> bias_of(const proto::SearchLocationsRequest& request) {
  // NaN fails the comparison, so it means "no bias" like 0 and negatives.
  if (!(request.near_radius_m > 0)) return std::nullopt;
  return SearchBias{request.near_latitude, request.near_longitude, request.near_radius_m};
}

proto::SearchHit to_search_hit(search::RankedHit&& hit) {
  proto::SearchHit out;
  out.id = hit.doc.id;
  out.attr1 = hit.doc.attr1;
  out.attr2 = hit.doc.attr2;
  out.attr3 = hit.doc.attr3 == search::kNoAttr3 ? -1 : int32_t{hit.doc.attr3};
  out.latitude = static_cast<double>(hit.doc.latitude);
  out.longitude = static_cast<double>(hit.doc.longitude);
  out.text = std::move(hit.text);
  out.score = hit.score;
  return out;
}

grpc::Status search_failed(const Error& error) {
  return grpc::Status{grpc::StatusCode::kInternal, kSearchFailed + error.message(), {}};
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::autocomplete_locations(const proto::SearchLocationsRequest& request,
                                                                      proto::SearchLocationsResponse& response) const {
  if (!query_long_enough(request.query)) {
    return grpc::Status{grpc::StatusCode::kInvalidArgument, kQueryTooShort, {}};
  }
  const size_t limit = static_cast<size_t>(std::clamp(request.limit, kMinLimit, kMaxLimit));
  const std::optional<SearchBias> bias = bias_of(request);
  const search::AutocompleteTerms terms = search::autocomplete_terms(request.query);
  if (terms.ordered.empty()) return std::nullopt;

  const CoreSearchRuntime& runtime = *core_search_runtime_;
  auto mapped = search::MappedDictionary::open(runtime.lexical_bucket_dir);
  if (!mapped) return search_failed(mapped.error());
  if (!*mapped) return grpc::Status{kFailedPrecondition, kNoDictionary, {}};
  auto dict = search::TokenDictionary::parse((*mapped)->bytes());
  if (!dict) return search_failed(dict.error());

  const search::IndexPaths paths{runtime.lexical_bucket_dir, runtime.docs_path, runtime.text_path};
  auto ranked = search::autocomplete(*dict, paths, request.query, terms, bias, limit);
  if (!ranked) return search_failed(ranked.error());
  response.hits.reserve(ranked->size());
  for (search::RankedHit& hit : *ranked) response.hits.push_back(to_search_hit(std::move(hit)));
  return std::nullopt;
}

}  // namespace mirta
