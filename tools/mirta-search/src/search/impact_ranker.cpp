/*
 * Scores one candidate of an impact walk into the top hits, reading its text only when its bound
 * from the facts could still enter.
 */
#include "search/impact_ranker.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core_search/unicode_text.h"

namespace mirta::search {

Result<void> Ranker::consider(uint32_t doc, const uint32_t* row, uint32_t chars) {
  if (!top_.admits(cx_.bound.best_score(facts_of(row), chars), doc)) return {};
  if (cx_.filters.any() && refuses(cx_.files, cx_.filters, doc)) return {};
  auto read = read_search_doc(cx_.files, doc, text_);
  if (!read) return std::move(read).error();
  // The dictionary's count is capped at kDictCharsMask, so the text's count is capped the same way
  // before the two are compared.
  if (std::min<uint64_t>(core_search::count_scalars(text_), kDictCharsMask) != chars)
    return Error(kDictionaryMismatch);
  top_.add(scorer_.score(text_, read->latitude, read->longitude, std::nullopt), doc, *read, text_);
  return {};
}

}  // namespace mirta::search
