/*
 * Shapes a location search request and its answer: queries shorter than two characters after
 * trimming white space are rejected, the requested hit count is clamped, a positive near radius
 * becomes a search bias, and ranked hits are copied into the response. The helpers share no state,
 * so they may be called in any order.
 */
#include "search/location_request.h"

#include <algorithm>

#include "core_search/unicode_text.h"

namespace mirta::search {
namespace {

constexpr size_t kMinQueryChars = 2;
constexpr int32_t kMinLimit = 1;
constexpr int32_t kMaxLimit = 100;
constexpr const char* kQueryTooShort = "query must be at least 2 characters";

}  // namespace

// nullopt lets the query proceed; otherwise the status is always kInvalidArgument. Example: " a "
// trims to "a", one byte, so it fails without counting.
std::optional<grpc::Status> check_query_length(std::string_view query) {
  const std::string_view trimmed = core_search::trim_white_space(query);
  // Fewer bytes than characters is impossible, so short texts are settled without counting.
  if (trimmed.size() >= kMinQueryChars && core_search::count_scalars(trimmed) >= kMinQueryChars) {
    return std::nullopt;
  }
  return grpc::Status{grpc::StatusCode::kInvalidArgument, kQueryTooShort, {}};
}

// Example: 0 or -5 gives 1, 250 gives 100, 20 stays 20.
size_t clamped_limit(int32_t limit) {
  return static_cast<size_t>(std::clamp(limit, kMinLimit, kMaxLimit));
}

std::optional<core_search::SearchBias> bias_of(const proto::SearchLocationsRequest& request) {
  // NaN fails the comparison, so it means "no bias" like 0 and negatives.
  if (!(request.near_radius_m > 0)) return std::nullopt;
  return core_search::SearchBias{request.near_latitude, request.near_longitude,
                                 request.near_radius_m};
}

void append_hits(std::vector<RankedHit>&& ranked, proto::SearchLocationsResponse& response) {
  response.hits.reserve(response.hits.size() + ranked.size());
  for (RankedHit& hit : ranked) {
    proto::SearchHit& out = response.hits.emplace_back();
    out.id = hit.doc.id;
    out.attr1 = hit.doc.attr1;
    out.attr2 = hit.doc.attr2;
    // kNoAttr3 is sent as -1, and any other value is widened unchanged.
    out.attr3 = hit.doc.attr3 == kNoAttr3 ? -1 : int32_t{hit.doc.attr3};
    out.latitude = static_cast<double>(hit.doc.latitude);
    out.longitude = static_cast<double>(hit.doc.longitude);
    // The text is moved rather than copied, which is why `ranked` is taken by rvalue and spent by
    // the call.
    out.text = std::move(hit.text);
    out.score = hit.score;
  }
}

}  // namespace mirta::search
