#include "search/fuzzy_autocomplete.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "search/attribute_mask.h"
#include "search/autocomplete.h"
#include "search/completion_candidates.h"
#include "search/file_io.h"
#include "search/fuzzy_query.h"
#include "search/typo_lookup.h"

namespace mirta::search {

using Answer = std::optional<std::vector<RankedHit>>;

Result<std::vector<PrefixCorrection>> prefix_corrections(const TokenDictionary& dict,
                                                         std::string_view prefix) {
  std::vector<PrefixCorrection> out;
  const size_t chars = core_search::count_scalars(prefix);
  if (chars < kMinPrefixTypoChars || chars > kMaxTypoChars) return out;
  auto range = dict.prefix_range(prefix);
  if (!range) return std::move(range).error();
  if (range->first != range->second) return out;
  // Nothing starts with the prefix, so every prefix found lies at distance 1: only the
  // postings and the bytes order them.
  auto near = prefixes_within(dict, scalars_of(prefix), 1);
  if (!near) return std::move(near).error();
  out.reserve(near->size());
  for (const NearPrefix& p : *near) {
    uint64_t postings = 0;
    for (uint64_t i = p.first; i < p.last; ++i) {
      auto t = dict.token(i);
      if (!t) return std::move(t).error();
      postings += t->count;
    }
    out.push_back({p.name, postings, p.last - p.first});
  }
  const auto before = [](const PrefixCorrection& a, const PrefixCorrection& b) {
    if (a.postings != b.postings) return a.postings > b.postings;
    return a.prefix < b.prefix;
  };
  const size_t kept = std::min(out.size(), kMaxPrefixTries);
  std::partial_sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(kept), out.end(), before);
  out.resize(kept);
  return out;
}

std::string with_last_word(std::string_view query, std::string_view prefix) {
  size_t begin = query.size();
  core_search::for_each_word_run(query, [&](std::string_view run, size_t) {
    begin = static_cast<size_t>(run.data() - query.data());
  });
  std::string out(query.substr(0, begin));
  out.append(prefix);
  return out;
}

Result<Answer> autocomplete_mended(IndexView& view, std::string_view query,
                                   const AutocompleteTerms& terms,
                                   const std::optional<core_search::SearchBias>& bias, size_t limit,
                                   const SearchFilters* filters, std::string& corrected) {
  corrected.clear();
  auto opened = open_dictionary(view);
  if (!opened) return std::move(opened).error();
  if (!*opened) return Answer();
  const TokenDictionary& dict = (*opened)->dict;
  // One mask for every search, as a thread holds one at a time; made at the first.
  AttributeMask mask;
  bool masked = false;
  const auto search = [&](std::string_view mended_text, const AutocompleteTerms& mended_terms) {
    if (!masked && filters && filters->any()) mask.build(view, *filters, dict.docs_size());
    masked = true;
    return autocomplete_in(view, mended_text, mended_terms, bias, limit, {}, filters, &mask);
  };

  std::string text(query);
  Result<Answer> answer = Answer(std::vector<RankedHit>());
  if (!terms.whole.empty()) {
    auto fixes = correct_tokens(view, dict, terms.whole);
    if ((*opened)->file->damaged()) return Error(kShortRead);
    if (!fixes) return std::move(fixes).error();
    if (!fixes->empty()) {
      text = corrected_text(query, *fixes, terms.prefix.has_value());
      corrected = text;
      answer = search(text, autocomplete_terms(text));
      if (!answer || !*answer || !(*answer)->empty()) return answer;
    }
  }
  if (!terms.prefix) return answer;
  auto prefixes = prefix_corrections(dict, *terms.prefix);
  if ((*opened)->file->damaged()) return Error(kShortRead);
  if (!prefixes) return std::move(prefixes).error();
  // Prefixes that found nothing with every completion expanded: the completions of a
  // longer one are among theirs, so it finds nothing either.
  std::vector<std::string_view> barren;
  for (const PrefixCorrection& p : *prefixes) {
    if (std::any_of(barren.begin(), barren.end(),
                    [&](std::string_view b) { return p.prefix.starts_with(b); })) {
      continue;
    }
    std::string tried = with_last_word(text, p.prefix);
    const AutocompleteTerms mended = autocomplete_terms(tried);
    // A prefix that would not come back as the word being typed (joined to the text
    // before it, or split) would answer another query than the one reported.
    if (!mended.prefix || *mended.prefix != p.prefix) continue;
    auto hits = search(tried, mended);
    if (!hits || !*hits) return hits;
    if ((*hits)->empty()) {
      if (p.tokens <= kMaxCompletions) barren.push_back(p.prefix);
      continue;
    }
    corrected = std::move(tried);
    return hits;
  }
  return answer;
}

}  // namespace mirta::search
