#include "search/biased_ranking.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "core_search/geo_bias.h"
#include "index_format/spatial_index_format.h"
#include "search/bias_keys.h"
#include "search/bounded_ranking.h"
#include "search/file_io.h"
#include "search/search_doc.h"
#include "search/spatial_index.h"

namespace mirta::search {
namespace {

// Nearest documents taken first, and the most taken before the full scan is left to
// answer: each round doubles them.
constexpr size_t kFirstNearest = 1024;
constexpr size_t kMostNearest = size_t{1} << 18;
// Nearest documents looked up and scored at a time, between checks of the bound.
constexpr size_t kNearestBatch = 64;
// The best candidates without the bias are taken this many times deeper each time the
// nearest documents cannot settle the hits, up to this many times the limit.
constexpr size_t kPlainGrowth = 4;
constexpr size_t kMostPlainPerHit = 4096;
// The bias can lift a candidate that far off by at most this much: below it, the order
// without the bias decides, and ranking deeper in that order costs less than listing the
// documents within reach.
constexpr double kFaintBias = 0.5;
// Farther than any two points on the Earth: the nearest documents are bounded by count.
constexpr double kAnyDistanceM = 1e8;
// Half the Earth's circumference, and a little more: no document lies farther.
constexpr double kFarthestM = 2.0016e7;
// The reach is measured along the spatial index's path, the bound summed in another
// order than the score: both are taken a little in the candidates' favour.
constexpr double kReachSlackM = 1e-3;
constexpr double kBoundMargin = 1e-9;
// Halvings of the reach the hits found so far would need: a metre's precision.
constexpr int kReachSteps = 27;
// Documents listed near the point cost about this many candidates keyed by their facts.
constexpr size_t kKeyedPerListed = 8;

bool finite(const core_search::SearchBias& bias) {
  return std::isfinite(bias.near_latitude) && std::isfinite(bias.near_longitude) &&
         std::isfinite(bias.near_radius_m);
}

// Keeps those of the ascending `docs` that every list holds.
void keep_in_every_list(std::span<const PostingsView> lists, std::vector<uint32_t>& docs) {
  for (const PostingsView& list : lists) {
    size_t at = 0;
    std::erase_if(docs, [&](uint32_t doc) {
      at = gallop_in(list, at, doc);
      return at == list.size() || list[at] != doc;
    });
  }
}

// The ranking itself. `rank_plain(depth)` gives the best `depth` candidates without the
// bias (nullopt when it gives up), keying `keyed` candidates first (none: the candidates
// are not known); `keep_candidates(docs)` keeps those of the ascending `docs` that are
// candidates; `finish(so_far)`, where the candidates are known, ranks the rest of them by
// their word facts and their own distance (see bias_keys.h).
template <class RankPlain, class KeepCandidates, class Finish>
Result<std::optional<std::vector<RankedHit>>> rank_near_first(
    IndexView& view, const core_search::PreparedQuery& query, const core_search::SearchBias& bias,
    size_t limit, const SearchFilters& filters, BiasHint& hint, size_t keyed,
    RankPlain rank_plain_hits, KeepCandidates keep_candidates, Finish finish_by_keys) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (!finite(bias) || limit == 0) return Answer();
  const std::string path = view.lexical_bucket_dir() + "/" + index_format::kSpatialIndexFileName;
  if (!view.exists(path)) return Answer();
  auto mapped = view.file(path);
  if (!mapped) return std::move(mapped).error();
  auto index = SpatialIndex::parse((*mapped)->bytes());
  if (!index) return std::move(index).error();
  auto files = SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  if (files->docs().size() != index->docs_size()) return Error(kSpatialMismatch);

  // Every candidate in `plain_docs` or `near_docs` has its exact score with the bias in
  // `top`; each other one scores at most the weakest of the best ranked without the bias
  // plus what the bias gives beyond the reach of the nearest documents listed.
  TopHits top(limit);
  thread_local std::vector<uint32_t> plain_docs;  // ascending
  thread_local std::vector<uint32_t> near_docs;   // sorted before each look-up
  thread_local std::vector<uint32_t> fresh;
  plain_docs.clear();
  near_docs.clear();
  size_t next_depth = std::max(limit, hint.depth);
  // How far the nearest documents listed reach, and whether a candidate is among them.
  double reach = 0;
  bool candidate_listed = false;
  double weakest_plain = 0;
  bool every_candidate = false;
  // The best `depth` candidates without the bias. Their biased score is their score plus
  // the geographic terms, which the scorer adds last: the same bits as scoring the text
  // again. False when that ranking gives up.
  const auto rank_plain = [&]() -> Result<bool> {
    const size_t depth = next_depth;
    auto plain = rank_plain_hits(depth);
    if (!plain) return std::move(plain).error();
    if (!*plain) {
      hint = {depth, candidate_listed ? 0 : reach};
      return false;
    }
    const std::vector<RankedHit>& best = **plain;
    std::sort(near_docs.begin(), near_docs.end());
    fresh.clear();
    for (const RankedHit& hit : best) {
      if (std::binary_search(plain_docs.begin(), plain_docs.end(), hit.doc_number) ||
          std::binary_search(near_docs.begin(), near_docs.end(), hit.doc_number))
        continue;
      top.add(
          core_search::add_geographic_terms(hit.score, hit.doc.latitude, hit.doc.longitude, bias),
          hit.doc_number, hit.doc, hit.text);
      fresh.push_back(hit.doc_number);
    }
    plain_docs.insert(plain_docs.end(), fresh.begin(), fresh.end());
    std::sort(plain_docs.begin(), plain_docs.end());
    // Fewer than asked for: they are all the candidates the filters admit.
    every_candidate = best.size() < depth;
    weakest_plain = best.empty() ? 0 : best.back().score;
    next_depth = depth * kPlainGrowth;
    return true;
  };
  // What the bias gives every document at least: a radius reaching round the Earth
  // lifts them all alike.
  const double faintest = core_search::geographic_terms_bound(kFarthestM, bias);
  // Whether the bias beyond `reach_m` is faint, or the same for every document (a point
  // far from the documents, past its radius, or a radius round the Earth).
  const auto faint_beyond = [&](double reach_m) {
    return core_search::geographic_terms_bound(reach_m, bias) - faintest <= kFaintBias;
  };
  thread_local std::vector<NearbyDoc> nearby;
  // The nearest documents, listed before the ranking without the bias: that ranking costs
  // a pass over the candidates' facts, or a walk of the postings, and it only settles the
  // rest with hits near the point, or where the bias is faint. A ranking that gave up
  // deeper before (where the bias breaks the ties of thousands, mostly) does neither. The
  // pass that finishes costs no more.
  bool listed_ahead = false;
  bool plain_first = keyed == 0;
  // Listed before intersecting already, with no candidate among them (see below).
  const bool listed_clear = hint.depth == 0 && hint.clear_m > 0;
  if (hint.depth <= limit && !listed_clear) {
    index->nearest(bias.near_latitude, bias.near_longitude, kAnyDistanceM, kFirstNearest, filters,
                   nearby);
    if ((*mapped)->damaged()) return Error(kShortRead);
    listed_ahead = true;
    plain_first = nearby.size() < kFirstNearest ||
                  faint_beyond(std::max(0.0, nearby.back().distance_m - kReachSlackM));
    // Candidates among them, nearest first, a batch at a time until `limit` are found
    // (before intersecting, one: the walk comes first then).
    const size_t enough = keyed == 0 ? 1 : limit;
    size_t found = 0;
    for (size_t first = 0; !plain_first && first < nearby.size(); first += kNearestBatch) {
      fresh.clear();
      for (size_t i = first; i < std::min(nearby.size(), first + kNearestBatch); ++i)
        fresh.push_back(nearby[i].doc);
      std::sort(fresh.begin(), fresh.end());
      keep_candidates(fresh);
      found += fresh.size();
      plain_first = found >= enough;
    }
    // Before intersecting, no candidate near the point where the bias still counts: the
    // hits lie beyond the documents one can afford to list, and only the pass over the
    // candidates settles them. The walk would be spent for nothing.
    if (keyed == 0 && !plain_first) {
      hint = {0, std::max(0.0, nearby.back().distance_m - kReachSlackM)};
      return Answer();
    }
  }
  if (plain_first) {
    if (auto ranked = rank_plain(); !ranked || !*ranked) {
      if (!ranked) return std::move(ranked).error();
      return Answer();
    }
    if (every_candidate) return Answer(std::move(top).take_sorted());
  } else {
    weakest_plain = std::numeric_limits<double>::infinity();
  }

  // Whether no candidate farther than `distance_m` can enter: it scores at most the
  // weakest without the bias plus the bias there. Document 0 wins every tie: when even
  // it could not enter, no other candidate can.
  const auto settled = [&](double distance_m) {
    return !top.admits(
        weakest_plain + core_search::geographic_terms_bound(distance_m, bias) + kBoundMargin, 0);
  };
  core_search::CandidateScorer scorer(query);
  thread_local std::string text;
  // The nearest documents come nearest first, ties by document number: each round's
  // list starts with the last round's, whose candidates are already scored.
  size_t listed = 0;
  size_t want = kFirstNearest;
  thread_local std::vector<uint32_t> scored;
  const auto finish = [&]() -> Result<Answer> {
    std::sort(near_docs.begin(), near_docs.end());
    scored.clear();
    std::merge(plain_docs.begin(), plain_docs.end(), near_docs.begin(), near_docs.end(),
               std::back_inserter(scored));
    return finish_by_keys(BiasedSoFar{top, scored, reach});
  };
  // The ranking before intersecting gave up where no candidate lay within its reach: the
  // pass over the candidates needs no more.
  if (!plain_first && hint.clear_m > 0) {
    reach = hint.clear_m;
    return finish();
  }
  for (;;) {
    if (listed < want) {
      if (!listed_ahead) {
        index->nearest(bias.near_latitude, bias.near_longitude, kAnyDistanceM, want, filters,
                       nearby);
        if ((*mapped)->damaged()) return Error(kShortRead);
      }
      listed_ahead = false;
      // Nearest first, a few at a time: the hits found may settle the rest before the
      // round's end, sparing their texts.
      for (size_t first = listed; first < nearby.size(); first += kNearestBatch) {
        if (settled(std::max(0.0, nearby[first].distance_m - kReachSlackM)))
          return Answer(std::move(top).take_sorted());
        fresh.clear();
        for (size_t i = first; i < std::min(nearby.size(), first + kNearestBatch); ++i) {
          const uint32_t doc = nearby[i].doc;
          if (std::binary_search(plain_docs.begin(), plain_docs.end(), doc)) {
            candidate_listed = true;
          } else {
            fresh.push_back(doc);
          }
        }
        std::sort(fresh.begin(), fresh.end());
        keep_candidates(fresh);
        candidate_listed = candidate_listed || !fresh.empty();
        near_docs.insert(near_docs.end(), fresh.begin(), fresh.end());
        prefetch_search_docs(*files, fresh);
        for (const uint32_t doc : fresh) {
          auto read = read_search_doc(*files, doc, text);
          if (!read) return std::move(read).error();
          top.add(scorer.score(text, read->latitude, read->longitude, bias), doc, *read, text);
        }
      }
      listed = nearby.size();
      // Fewer than asked for: every document the filters admit is among them.
      if (nearby.size() < want) return Answer(std::move(top).take_sorted());
      reach = std::max(0.0, nearby.back().distance_m - kReachSlackM);
    }
    if (settled(reach)) return Answer(std::move(top).take_sorted());
    // Where the bias beyond the reach is faint, or the same for every document (a point
    // far from the documents, past its radius, or a radius round the Earth), the order
    // without the bias decides up to it: a pass over the candidates' facts that reads the
    // nearest of each bound first, or before intersecting a deeper ranking in that
    // order, lowers the bound of the others at less cost than listing more documents.
    const bool faint = faint_beyond(reach);
    if (keyed > 0 && (faint || !plain_first)) return finish();
    if (faint && next_depth <= limit * kMostPlainPerHit) {
      auto ranked = rank_plain();
      if (!ranked) return std::move(ranked).error();
      if (!*ranked) return Answer();
      if (every_candidate) return Answer(std::move(top).take_sorted());
      continue;
    }
    // The reach the hits found so far would need, and the documents within it if they
    // lie as densely around the point as those within the reach (all at the point: twice
    // as many). Documents far from the point lie in no such disk.
    size_t next = kMostNearest * 2;
    if (nearby.front().distance_m * 2 <= reach) {
      next = want * 2;
      if (reach > 0) {
        if (!settled(kAnyDistanceM)) {
          next = kMostNearest * 2;
        } else {
          double low = reach;
          double high = kAnyDistanceM;
          for (int i = 0; i < kReachSteps; ++i) {
            const double mid = (low + high) / 2;
            (settled(mid) ? high : low) = mid;
          }
          const double expected = static_cast<double>(want) * (high / reach) * (high / reach);
          while (next <= kMostNearest && static_cast<double>(next) < expected) next *= 2;
        }
      }
    }
    // Listing a document costs several times what keying a candidate does.
    if (next <= kMostNearest && (keyed == 0 || next * kKeyedPerListed <= keyed)) {
      want = next;
      continue;
    }
    // Too many documents to list: the pass over the candidates, where they are known,
    // bounds each by its own distance.
    if (keyed > 0) return finish();
    return Answer();
  }
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_with_bias(
    IndexView& view, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, size_t limit, const SearchFilters& filters,
    BiasHint& hint) {
  if (candidates.empty()) return std::optional<std::vector<RankedHit>>();
  return rank_near_first(
      view, query, bias, limit, filters, hint, candidates.size(),
      [&](size_t depth) {
        return rank_by_word_bounds(view, candidates, at, lists, query, std::nullopt, depth,
                                   filters);
      },
      [&](std::vector<uint32_t>& docs) {
        std::erase_if(docs, [&](uint32_t doc) {
          return !std::binary_search(candidates.begin(), candidates.end(), doc);
        });
      },
      [&](BiasedSoFar so_far) {
        return finish_by_bias_keys(view, candidates, at, lists, query, bias, filters, so_far);
      });
}

Result<std::optional<std::vector<RankedHit>>> rank_with_bias_before_intersecting(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, size_t limit, const SearchFilters& filters,
    BiasHint& hint) {
  if (lists.empty()) return std::optional<std::vector<RankedHit>>();
  return rank_near_first(
      view, query, bias, limit, filters, hint, 0,
      [&](size_t depth) { return rank_before_intersecting(view, lists, query, depth, filters); },
      [&](std::vector<uint32_t>& docs) { keep_in_every_list(lists, docs); },
      // Never called: the candidates are not known.
      [](BiasedSoFar) { return Result<std::optional<std::vector<RankedHit>>>(std::nullopt); });
}

}  // namespace mirta::search
