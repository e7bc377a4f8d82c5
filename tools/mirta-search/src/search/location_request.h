// The request rules that SearchLocations and AutocompleteLocations share: the query
// length check, the limit clamp, the bias, the hits of the answer, and running a search in one view
// of the index. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/scoring.h"
#include "data/core_search_runtime.h"
#include "grpc/status.h"
#include "proto/messages.h"
#include "search/candidates.h"

namespace mirta::search {

// INVALID_ARGUMENT "query must be at least 2 characters" when the trimmed query is
// shorter than that; nothing otherwise.
std::optional<grpc::Status> check_query_length(std::string_view query);

// The request's limit brought into 1..100.
size_t clamped_limit(int32_t limit);

// The bias point, when the radius is greater than 0 (NaN means none).
std::optional<core_search::SearchBias> bias_of(const proto::SearchLocationsRequest& request);

// Appends the ranked hits to the response, best first.
void append_hits(std::vector<RankedHit>&& ranked, proto::SearchLocationsResponse& response);

// Runs `search(view)` in one view of the index. A search whose index directory was
// swapped while it ran may fail on files the swap removed; it starts again on the new
// index (twice at most), so it answers from one index or the other.
template <class Search>
auto in_one_index(const CoreSearchRuntime& runtime, Search&& search) {
  constexpr int kSwapRetries = 2;
  for (int attempt = 0;; ++attempt) {
    IndexView view = open_index_view(runtime);
    auto result = search(view);
    if (result || attempt == kSwapRetries || view.is_current()) return result;
  }
}

}  // namespace mirta::search
