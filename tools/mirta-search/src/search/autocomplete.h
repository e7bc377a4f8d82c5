// Autocomplete over one index: the candidates hold every whole token of the query and
// a completion of its prefix; each is scored as the location search scores, with the
// prefix replaced by the candidate's own completion (its first token that starts with
// the prefix). Candidates come in the order of their best possible score, and the
// search stops once none left can enter the top hits, so the answer equals scoring
// every candidate. Blocking reads on the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/scoring.h"
#include "search/autocomplete_terms.h"
#include "search/candidates.h"
#include "search/token_dictionary.h"

namespace mirta::search {

struct IndexPaths {
  const std::string& bucket_dir;
  const std::string& docs_path;
  const std::string& text_path;
};

// `terms` must hold at least one token. Errors: OS texts, "failed to fill whole buffer",
// kDictionaryCorrupt or kDictionaryMismatch texts.
Result<std::vector<RankedHit>> autocomplete(const TokenDictionary& dict, const IndexPaths& paths,
                                            std::string_view query, const AutocompleteTerms& terms,
                                            const std::optional<core_search::SearchBias>& bias, size_t limit);

}  // namespace mirta::search
