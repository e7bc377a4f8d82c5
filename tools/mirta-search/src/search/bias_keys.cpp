#include "search/bias_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/scope_exit.h"
#include "core_search/geo_bias.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_positions.h"
#include "search/bounded_ranking.h"
#include "search/impact_walk.h"
#include "search/retained_buffer.h"
#include "search/search_doc.h"
#include "search/word_bound_memo.h"

namespace mirta::search {
namespace {

// Covers rounding: a bound sums the terms in another order than the score.
constexpr double kBoundMargin = 1e-9;
// Candidates ahead whose word and document facts are asked for while one is keyed.
constexpr size_t kFactsAhead = 16;
// Candidates ahead whose records are asked for while one is bounded.
constexpr size_t kRecordsAhead = 16;
// Keys spread over more values than this are left to the other rankings.
constexpr size_t kMostKeyValues = size_t{1} << 16;
// Candidates of the highest keys gathered first, and how many times more each time those
// did not settle the rest.
constexpr size_t kFirstBand = 1024;
constexpr size_t kBandGrowth = 8;
// Texts read before giving way to scoring every candidate in document order, which costs
// less per text: at least this many, and this share of the candidates.
constexpr size_t kMinReads = 4096;
constexpr size_t kCandidatesPerRead = 8;

// A candidate of one key that may still enter: its bound with its own geographic terms.
struct Reachable {
  double bound;
  uint32_t doc;
};

struct Buffers {
  std::vector<int32_t> keys;  // per candidate
  std::vector<uint32_t> counts;
  std::vector<uint32_t> band;  // candidates of a band of keys, highest key first
  std::vector<uint32_t> starts;
  std::vector<Reachable> reachable;

  static Buffers& get() {
    thread_local Buffers buffers;
    return buffers;
  }
  void trim() {
    release_if_grown(keys);
    release_if_grown(band);
  }
};

Result<std::optional<std::vector<RankedHit>>> rank_rest(const WalkContext& cx,
                                                        std::span<const uint32_t> candidates,
                                                        std::span<const uint32_t> at,
                                                        const core_search::SearchBias& bias,
                                                        BiasedSoFar so_far) {
  using Answer = std::optional<std::vector<RankedHit>>;
  const size_t stride = cx.tokens.size();
  const size_t n = candidates.size();
  if (n == 0 || stride == 0 || at.size() != n * stride) return Answer();
  if (candidates.back() >= cx.dict.doc_count()) return Error(kDictionaryMismatch);
  if (cx.files.record(candidates.back()) == nullptr) return Error(kShortRead);
  Buffers& buffers = Buffers::get();
  const ScopeExit trim([&] { buffers.trim(); });

  // Every candidate's key: its bonuses and repeats less its length penalty, in 1/180 points.
  std::vector<int32_t>& keys = buffers.keys;
  keys.resize(n);
  std::vector<core_search::WordFacts> facts(stride);
  WordBoundMemo bonus_keys(cx.bound, stride);
  // Bonuses never fall below none, nor the length penalty below its cap: no key is lower.
  const int64_t lowest = -core_search::WordBound::penalty_key(UINT64_MAX);
  int64_t highest = lowest;
  // Counted as they come, while the facts are awaited.
  std::vector<uint32_t>& counts = buffers.counts;
  counts.assign(1, 0);
  for (size_t k = 0; k < n; ++k) {
    // The facts lie far apart: asking ahead overlaps their cache misses.
    if (k + kFactsAhead < n) {
      cx.dict.prefetch_doc_info(candidates[k + kFactsAhead]);
      for (size_t i = 0; i < stride; ++i)
        cx.positions.prefetch(cx.tokens[i], at[(k + kFactsAhead) * stride + i]);
    }
    for (size_t i = 0; i < stride; ++i)
      facts[i] = cx.positions.facts(cx.tokens[i], at[k * stride + i]);
    const uint32_t chars = doc_info_chars(cx.dict.doc_info_at(candidates[k]));
    const auto key =
        static_cast<int32_t>(bonus_keys(facts.data()) - core_search::WordBound::penalty_key(chars));
    keys[k] = key;
    const auto slot = static_cast<size_t>(key - lowest);
    if (slot >= counts.size()) {
      if (slot >= kMostKeyValues) return Answer();
      counts.resize(slot + 1, 0);
      highest = key;
    }
    ++counts[slot];
  }

  TopHits& top = so_far.top;
  const std::span<const uint32_t> scored = so_far.scored;
  const double fixed = static_cast<double>(stride) + kBoundMargin;
  const auto plain_bound = [&](int64_t key) {
    return fixed + static_cast<double>(key) / core_search::kLengthDivisor;
  };
  // What the bias gives at most to a candidate not scored yet.
  const double beyond = core_search::geographic_terms_bound(so_far.reach_m, bias);
  // Whether no candidate of this key or below can enter: doc 0 wins every tie.
  const auto key_closed = [&](int64_t key) {
    return !top.admits(plain_bound(key) + beyond + kBoundMargin, 0);
  };
  const bool filtered = cx.filters.any();
  const std::byte* records = cx.files.docs().data();
  const size_t record_size = cx.files.layout().record_size;
  core_search::CandidateScorer scorer(cx.query);
  thread_local std::string text;
  const size_t most_reads = std::max(kMinReads, n / kCandidatesPerRead);
  size_t reads = 0;
  const auto answer = [&]() -> Result<Answer> {
    if (cx.files.damaged()) return Error(kShortRead);
    return Answer(std::move(top).take_sorted());
  };

  std::vector<uint32_t>& band = buffers.band;
  std::vector<Reachable>& reachable = buffers.reachable;
  size_t band_size = kFirstBand;
  // Keys above `next` are done.
  int64_t next = highest;
  while (next >= lowest && !key_closed(next)) {
    // The band: keys from `next` down, until it holds `band_size` candidates or reaches
    // a key that cannot enter now.
    int64_t floor = next;
    size_t in_band = counts[static_cast<size_t>(floor - lowest)];
    while (floor > lowest && in_band < band_size && !key_closed(floor - 1)) {
      --floor;
      in_band += counts[static_cast<size_t>(floor - lowest)];
    }
    // Placed by counting: highest key first, candidates ascending within a key.
    std::vector<uint32_t>& starts = buffers.starts;
    starts.assign(static_cast<size_t>(next - floor) + 2, 0);
    for (int64_t key = next; key >= floor; --key)
      starts[static_cast<size_t>(next - key) + 1] = counts[static_cast<size_t>(key - lowest)];
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    band.resize(in_band);
    for (size_t k = 0; k < n; ++k) {
      if (keys[k] >= floor && keys[k] <= next)
        band[starts[static_cast<size_t>(next - keys[k])]++] = candidates[k];
    }
    // Each key's candidates now end where the next key's begin.
    for (int64_t key = next; key >= floor; --key) {
      const size_t group = static_cast<size_t>(next - key);
      const size_t first = group == 0 ? 0 : starts[group - 1];
      const size_t last = starts[group];
      if (first == last) continue;
      if (key_closed(key)) return answer();
      const double plain = plain_bound(key);
      // The candidates of this key that may still enter, by their own distance: the one
      // along the meridian first, which spares most far ones the trigonometry.
      reachable.clear();
      for (size_t j = first; j < last; ++j) {
        if (j + kRecordsAhead < last)
          __builtin_prefetch(records + uint64_t{band[j + kRecordsAhead]} * record_size);
        const uint32_t doc = band[j];
        if (std::binary_search(scored.begin(), scored.end(), doc)) continue;
        const std::byte* record = records + uint64_t{doc} * record_size;
        if (filtered && !cx.filters.admits_record(record)) continue;
        const index_format::SearchDoc d =
            index_format::decode_search_doc(record, cx.files.layout());
        const double low =
            std::max(so_far.reach_m, core_search::meridian_distance_bound_m(d.latitude, bias));
        if (!top.admits(plain + core_search::geographic_terms_bound(low, bias) + kBoundMargin, 0))
          continue;
        double bound = plain +
                       core_search::geographic_terms_bound(
                           core_search::bias_distance_m(d.latitude, d.longitude, bias), bias) +
                       kBoundMargin;
        // A position without a distance bounds nothing: such a candidate is read.
        if (std::isnan(bound)) bound = std::numeric_limits<double>::infinity();
        reachable.push_back({bound, doc});
      }
      std::sort(reachable.begin(), reachable.end(), [](const Reachable& a, const Reachable& b) {
        return a.bound != b.bound ? a.bound > b.bound : a.doc < b.doc;
      });
      for (const Reachable& r : reachable) {
        // Bounds only fall from here on.
        if (!top.admits(r.bound, 0)) break;
        if (++reads > most_reads) return Answer();
        auto read = read_search_doc(cx.files, r.doc, text);
        if (!read) return std::move(read).error();
        if (std::min<uint64_t>(core_search::count_scalars(text), kDictCharsMask) !=
            doc_info_chars(cx.dict.doc_info_at(r.doc)))
          return Error(kDictionaryMismatch);
        top.add(scorer.score(text, read->latitude, read->longitude, bias), r.doc, *read, text);
      }
    }
    next = floor - 1;
    band_size *= kBandGrowth;
  }
  return answer();
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> finish_by_bias_keys(
    IndexView& view, std::span<const uint32_t> candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, const SearchFilters& filters, BiasedSoFar so_far) {
  // The walk's limit is not used here: the hits kept are those of `so_far.top`.
  return rank_with_word_facts(view, lists, query, 0, filters, [&](const WalkContext& cx) {
    return rank_rest(cx, candidates, at, bias, so_far);
  });
}

}  // namespace mirta::search
