#include "search/biased_ranking.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core_search/geo_bias.h"
#include "index_format/spatial_index_format.h"
#include "search/bounded_ranking.h"
#include "search/file_io.h"
#include "search/search_doc.h"
#include "search/spatial_index.h"

namespace mirta::search {
namespace {

// Nearest documents taken first, and the most taken before the full scan is left to
// answer: each round doubles them.
constexpr size_t kFirstNearest = 4096;
constexpr size_t kMostNearest = size_t{1} << 18;
// Farther than any two points on the Earth: the nearest documents are bounded by count.
constexpr double kAnyDistanceM = 1e8;
// The reach is measured along the spatial index's path, the bound summed in another
// order than the score: both are taken a little in the candidates' favour.
constexpr double kReachSlackM = 1e-3;
constexpr double kBoundMargin = 1e-9;
// Halvings of the reach the hits found so far would need: a metre's precision.
constexpr int kReachSteps = 27;

bool finite(const core_search::SearchBias& bias) {
  return std::isfinite(bias.near_latitude) && std::isfinite(bias.near_longitude) &&
         std::isfinite(bias.near_radius_m);
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_with_bias(
    IndexView& view, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, size_t limit, const SearchFilters& filters) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (!finite(bias) || candidates.empty() || limit == 0) return Answer();
  const std::string path = view.lexical_bucket_dir() + "/" + index_format::kSpatialIndexFileName;
  if (!view.exists(path)) return Answer();
  auto mapped = view.file(path);
  if (!mapped) return std::move(mapped).error();
  auto index = SpatialIndex::parse((*mapped)->bytes());
  if (!index) return std::move(index).error();
  auto files = SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  if (files->docs().size() != index->docs_size()) return Error(kSpatialMismatch);

  // The best candidates without the bias: every other one scores at most the weakest of
  // them before its geographic terms.
  auto plain =
      rank_by_word_bounds(view, candidates, at, lists, query, std::nullopt, limit, filters);
  if (!plain || !*plain) return plain;
  const std::vector<RankedHit>& best = **plain;
  // Fewer than asked for: they are all the candidates the filters admit.
  const bool every_candidate = best.size() < limit;
  const double weakest_plain = best.empty() ? 0 : best.back().score;
  thread_local std::vector<uint32_t> best_docs;
  best_docs.clear();
  for (const RankedHit& hit : best) best_docs.push_back(hit.doc_number);
  std::sort(best_docs.begin(), best_docs.end());

  // The score with the bias is the score without it plus the geographic terms, added
  // last: the same bits as scoring the text again.
  TopHits top(limit);
  for (const RankedHit& hit : best) {
    const double score =
        core_search::add_geographic_terms(hit.score, hit.doc.latitude, hit.doc.longitude, bias);
    top.add(score, hit.doc_number, hit.doc, hit.text);
  }
  if (every_candidate) return Answer(std::move(top).take_sorted());

  core_search::CandidateScorer scorer(query);
  thread_local std::vector<NearbyDoc> nearby;
  thread_local std::vector<uint32_t> near_candidates;
  thread_local std::string text;
  // The nearest documents come nearest first, ties by document number: each round's
  // list starts with the last round's, whose candidates are already scored.
  size_t scored = 0;
  for (size_t want = kFirstNearest;; want *= 2) {
    index->nearest(bias.near_latitude, bias.near_longitude, kAnyDistanceM, want, filters, nearby);
    if ((*mapped)->damaged()) return Error(kShortRead);
    near_candidates.clear();
    for (size_t i = scored; i < nearby.size(); ++i) {
      const uint32_t doc = nearby[i].doc;
      if (std::binary_search(candidates.begin(), candidates.end(), doc) &&
          !std::binary_search(best_docs.begin(), best_docs.end(), doc))
        near_candidates.push_back(doc);
    }
    scored = nearby.size();
    std::sort(near_candidates.begin(), near_candidates.end());
    prefetch_search_docs(*files, near_candidates);
    for (const uint32_t doc : near_candidates) {
      auto read = read_search_doc(*files, doc, text);
      if (!read) return std::move(read).error();
      top.add(scorer.score(text, read->latitude, read->longitude, bias), doc, *read, text);
    }
    // Fewer than asked for: every document the filters admit is among them.
    if (nearby.size() < want) return Answer(std::move(top).take_sorted());
    const double reach = std::max(0.0, nearby.back().distance_m - kReachSlackM);
    // Whether no candidate farther than `distance_m` can enter: it scores at most the
    // weakest without the bias plus the bias there. Document 0 wins every tie: when even
    // it could not enter, no other candidate can.
    const auto settled = [&](double distance_m) {
      return !top.admits(
          weakest_plain + core_search::geographic_terms_bound(distance_m, bias) + kBoundMargin, 0);
    };
    if (settled(reach)) return Answer(std::move(top).take_sorted());
    if (want >= kMostNearest) return Answer();
    // The reach the hits found so far would need, and the documents within it if they
    // lie as densely as those within the reach: a point far from every good candidate
    // would need most of the index, which the full scan reads faster.
    if (reach > 0) {
      if (!settled(kAnyDistanceM)) return Answer();
      double low = reach;
      double high = kAnyDistanceM;
      for (int i = 0; i < kReachSteps; ++i) {
        const double mid = (low + high) / 2;
        (settled(mid) ? high : low) = mid;
      }
      const double expected = static_cast<double>(want) * (high / reach) * (high / reach);
      if (expected > static_cast<double>(kMostNearest)) return Answer();
      while (static_cast<double>(want * 2) < expected) want *= 2;
    }
  }
}

}  // namespace mirta::search
