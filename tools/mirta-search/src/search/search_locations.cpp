// SearchLocations: validate, look up every query token, intersect, score and answer
// the best ones. Many candidates with the token dictionary (a few hundred of several
// tokens when it has word positions): they come in the order of their best possible
// score and the ranking stops at the first that cannot enter (bounded by the word
// positions when the index has them, else by the autocomplete engine, every token
// whole); otherwise every candidate is scored. All give the same answer. Blocking file
// reads on the calling thread.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/scope_exit.h"
#include "core_search/prepared_scoring.h"
#include "proto/error_status.h"
#include "search/attribute_mask.h"
#include "search/autocomplete.h"
#include "search/autocomplete_terms.h"
#include "search/biased_ranking.h"
#include "search/bounded_ranking.h"
#include "search/candidate_places.h"
#include "search/candidates.h"
#include "search/file_io.h"
#include "search/fuzzy_query.h"
#include "search/lexical_bucket.h"
#include "search/location_request.h"
#include "search/retained_buffer.h"
#include "search/search_doc.h"
#include "search/search_filters.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

using core_search::SearchBias;
using core_search::TokenList;

// Fills `lists` with the posting lists in AND-list order, read in place; false as soon
// as one token has none.
Result<bool> lookup_postings(IndexView& view, const TokenList& tokens,
                             std::vector<search::PostingsView>& lists) {
  lists.clear();
  for (const std::string& token : tokens) {
    auto found = search::find_token_postings(view, token);
    if (!found) return std::move(found).error();
    if (found->empty()) return false;
    lists.push_back(std::move(found).value());
  }
  return true;
}

// Request-sized buffers stay with the worker thread, since fresh large allocations cost
// page faults on every request; a rare huge request does not pin its memory for good.
struct ThreadBuffers {
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> at;  // where each candidate stands in each list

  static ThreadBuffers& get() {
    thread_local ThreadBuffers buffers;
    return buffers;
  }
  void trim() {
    search::release_if_grown(candidates);
    search::release_if_grown(at);
  }
};

// Candidates read per batch before any of them is scored: enough that the reads of one
// batch overlap their cache misses in a tight loop, few enough that its texts stay cached
// for scoring.
constexpr size_t kReadBatch = 256;

// Candidates from which ranking through the token dictionary may pay: below, opening the
// dictionary and ordering the candidates cost about what the early stop saves.
constexpr size_t kPruneFrom = 8192;
// Candidates of two tokens or more from which the word positions' bound is tried: keying
// a candidate from its facts costs a few cache misses in the index's own small files,
// where scoring it reads its record and text, far apart in large files, and lowercases
// the text (several times slower for text beyond ASCII). Below, opening the files costs
// about what it saves.
constexpr size_t kBoundFrom = 256;
// Candidates scored to judge whether that may pay.
constexpr size_t kStopSample = 256;
// With filters, candidates looked at for that sample, per sampled one at most: a
// selective filter still gets a sample from a bounded stretch.
constexpr size_t kFilteredSampleSpan = 64;

// A mask is made only for values held by at most this many documents per candidate:
// setting a bit costs a few nanoseconds where checking a record costs a cache miss.
constexpr uint64_t kMaskPays = 16;

// Records and texts of one batch of candidates, the texts back to back in `texts`.
struct ReadBatch {
  std::vector<uint32_t> numbers;
  std::vector<search::SearchDoc> docs;
  std::vector<size_t> text_ends;
  std::string texts;
};

// Reads and scores every candidate, keeping only the best `limit`.
Result<std::vector<search::RankedHit>> score_candidates(
    IndexView& view, const std::vector<uint32_t>& candidates,
    const core_search::PreparedQuery& query, const std::optional<SearchBias>& bias, size_t limit,
    const search::SearchFilters& filters, const search::AttributeMask& mask) {
  auto files = search::SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  core_search::CandidateScorer scorer(query);
  search::TopHits top(limit);
  thread_local std::string text;
  thread_local ReadBatch batch;
  // The filters decide on the records first, so only qualifying texts are fetched.
  thread_local std::vector<uint32_t> qualifying;
  const ScopeExit trim([&] { search::release_if_grown(qualifying); });
  std::span<const uint32_t> scored = candidates;
  if (filters.any()) {
    qualifying.clear();
    search::keep_qualifying_all(view, *files, filters, mask, candidates, qualifying);
    scored = qualifying;
  }
  const search::SearchDocPrefetcher prefetcher(*files, scored);
  for (size_t first = 0; first < scored.size(); first += kReadBatch) {
    const size_t end = std::min(scored.size(), first + kReadBatch);
    batch.docs.clear();
    batch.text_ends.clear();
    batch.texts.clear();
    batch.numbers.clear();
    for (size_t i = first; i < end; ++i) {
      prefetcher.before(i);
      auto doc = search::read_search_doc(*files, scored[i], text);
      if (!doc) return std::move(doc).error();
      batch.numbers.push_back(scored[i]);
      batch.docs.push_back(*doc);
      batch.texts.append(text);
      batch.text_ends.push_back(batch.texts.size());
    }
    size_t text_begin = 0;
    for (size_t k = 0; k < batch.docs.size(); ++k) {
      const std::string_view doc_text =
          std::string_view(batch.texts).substr(text_begin, batch.text_ends[k] - text_begin);
      text_begin = batch.text_ends[k];
      const search::SearchDoc& doc = batch.docs[k];
      const double score = scorer.score(doc_text, doc.latitude, doc.longitude, bias);
      top.add(score, batch.numbers[k], doc, doc_text);
    }
  }
  return std::move(top).take_sorted();
}

// Whether the walk through the dictionary may stop early: the first candidates in
// document order (a sample) already hold enough hits that beat the weakest candidate's
// best possible score. Mostly those hold the whole query; when they don't, the walk
// would read nearly every candidate, in a costlier order than the full scan. With
// filters the sample is of qualifying candidates, looked for among a bounded number.
Result<bool> may_stop_early(IndexView& view, const std::vector<uint32_t>& candidates,
                            const core_search::PreparedQuery& query,
                            const std::optional<SearchBias>& bias, size_t limit,
                            const search::SearchFilters& filters,
                            const search::AttributeMask& mask) {
  auto files = search::SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  core_search::CandidateScorer scorer(query);
  thread_local std::string text;
  const double weakest =
      search::weakest_candidate_bound(query.and_tokens().size(), bias.has_value());
  const bool filtered = filters.any();
  const size_t looked_at = std::min(candidates.size(), kStopSample * kFilteredSampleSpan);
  thread_local std::vector<uint32_t> qualifying;
  size_t above = 0;
  size_t sampled = 0;
  size_t looked = 0;
  while (looked < looked_at && sampled < kStopSample && above < limit) {
    // No more at a time than could still make `above` reach `limit`: none is read that
    // a check after each read would have left.
    const size_t want = std::min(limit - above, kStopSample - sampled);
    std::span<const uint32_t> next =
        std::span<const uint32_t>(candidates).subspan(looked, looked_at - looked);
    if (filtered) {
      qualifying.clear();
      looked += search::keep_qualifying(*files, filters, &mask, next, qualifying, want);
      next = qualifying;
    } else {
      next = next.first(std::min(next.size(), want));
      looked += next.size();
    }
    for (const uint32_t doc_number : next) {
      ++sampled;
      auto doc = search::read_search_doc(*files, doc_number, text);
      if (!doc) return std::move(doc).error();
      // NaN fails the comparison: no bound holds for it.
      if (scorer.score(text, doc->latitude, doc->longitude, bias) > weakest) ++above;
    }
  }
  return above >= limit;
}

// Looks up and intersects in one view of the index, then ranks: through the view's
// token dictionary when the candidates are many and it has one, else (or when that walk
// gives up, or fails: a damaged or foreign dictionary is no reason to fail a search that
// does not need it) by scoring every candidate. No candidates is no hits.
Result<std::vector<search::RankedHit>> rank_hits(IndexView& view, std::string_view raw_query,
                                                 const core_search::PreparedQuery& query,
                                                 const search::AutocompleteTerms& terms,
                                                 const std::optional<SearchBias>& bias,
                                                 size_t limit,
                                                 const search::SearchFilters& filters) {
  ThreadBuffers& buffers = ThreadBuffers::get();
  const ScopeExit trim([&] { buffers.trim(); });
  auto& candidates = buffers.candidates;
  std::vector<search::PostingsView> lists;
  auto found = lookup_postings(view, query.and_tokens(), lists);
  if (!found) return std::move(found).error();
  if (!*found) return std::vector<search::RankedHit>();
  size_t shortest = lists.front().size();
  for (const search::PostingsView& list : lists) shortest = std::min(shortest, list.size());
  // Buffers that may pass what the worker keeps: let it keep what this index needs, so the
  // next such request does not allocate them again.
  if (shortest * lists.size() > search::retained_entries()) {
    if (auto docs = view.file(view.docs_path())) {
      search::retain_for_documents((*docs)->bytes().size() / view.docs_layout().record_size);
    }
  }

  // What a biased ranking before intersecting learnt before giving up: the one after
  // intersecting starts there.
  search::BiasHint bias_hint;
  // Pairs of frequent words: their best hits may be found without intersecting at all.
  if (lists.size() > 1 && !filters.any()) {
    if (shortest >= kPruneFrom) {
      auto walked = bias ? search::rank_with_bias_before_intersecting(view, lists, query, *bias,
                                                                      limit, filters, bias_hint)
                         : search::rank_before_intersecting(view, lists, query, limit, filters);
      for (const search::PostingsView& list : lists) {
        if (list.damaged()) return Error(search::kShortRead);
      }
      if (walked && *walked) return std::move(**walked);
    }
  }
  // One token of many postings is ranked from its impact lists, which stand for its
  // candidates: only the first ones, the sample that walk is judged on, are copied out
  // of the bucket file, the rest should it give way.
  const bool lone_walk = lists.size() == 1 && shortest >= kPruneFrom;
  if (lone_walk) {
    candidates.clear();
    lists.front().append_to(candidates, kStopSample * kFilteredSampleSpan);
  } else if (lists.size() == 2) {
    // Where each candidate stands in each list is for the rankings of many candidates.
    search::intersect_postings(std::span<const search::PostingsView>(lists), candidates,
                               buffers.at);
  } else if (lists.size() > 2) {
    // Three lists or more leave far fewer candidates than their first merge, whose size
    // carrying the places through it costs: they are found afterwards, when needed.
    search::intersect_postings(std::span<const search::PostingsView>(lists), candidates);
    buffers.at.clear();
    if (candidates.size() >= kBoundFrom) search::place_candidates(lists, candidates, buffers.at);
  } else {
    search::intersect_postings(std::span<const search::PostingsView>(lists), candidates);
  }
  // The lists were read in place: a bucket file cut short meanwhile fails as a short read.
  for (const search::PostingsView& list : lists) {
    if (list.damaged()) return Error(search::kShortRead);
  }
  if (candidates.empty()) return std::vector<search::RankedHit>();
  // Only qualifying documents compete (each ranking below passes over the others on
  // their records), so the answer is the one of an index holding nothing else. Values
  // of attr1 or attr3 that few documents hold leave out the rest up front.
  const size_t candidate_count = lone_walk ? shortest : candidates.size();
  search::AttributeMask mask;
  if (filters.any()) {
    if (auto docs = view.file(view.docs_path())) {
      // Several tokens' candidates are all checked up front: a box pays even when its
      // size is only known by collecting it.
      mask.build(view, filters, (*docs)->bytes().size(), candidate_count * kMaskPays,
                 search::kMaskShare, lists.size() > 1 ? search::kCoarseSlack : 1);
      // One token's walk through the dictionary passes over the refused documents as it
      // meets them, mostly only a few of its list: leaving them out here would cost a
      // test per posting.
      if (lists.size() > 1 || candidate_count < kPruneFrom) {
        if (lists.size() > 1 && !buffers.at.empty()) {
          search::keep_admitted(mask, candidates, buffers.at, lists.size());
        } else {
          search::keep_admitted(mask, candidates);
        }
        if (candidates.empty()) return std::vector<search::RankedHit>();
      }
    }
  }
  if (lists.size() > 1 && !bias && candidate_count >= kBoundFrom && candidate_count < kPruneFrom) {
    auto bounded = search::rank_by_word_bounds(view, candidates, buffers.at, lists, query, bias,
                                               limit, filters);
    if (bounded && *bounded) return std::move(**bounded);
  }
  if (candidate_count >= kPruneFrom) {
    // One token's impact lists already come in the order of its best score.
    if (lists.size() > 1 && bias) {
      // Candidates far from the bias point are bounded by their score without it.
      auto near_first = search::rank_with_bias(view, candidates, buffers.at, lists, query, *bias,
                                               limit, filters, bias_hint);
      if (near_first && *near_first) return std::move(**near_first);
    }
    if (lists.size() > 1) {
      auto bounded = search::rank_by_word_bounds(view, candidates, buffers.at, lists, query, bias,
                                                 limit, filters);
      if (bounded && *bounded) return std::move(**bounded);
    }
    auto promising = may_stop_early(view, candidates, query, bias, limit, filters, mask);
    if (!promising) return std::move(promising).error();
    if (*promising) {
      // For one token the walk reads no candidate from here (its impact lists stand for
      // them): they only say the lists come from the bucket files, which the dictionary
      // must match.
      const search::WholeQueryHints hints{&candidates, /*give_up=*/true};
      auto pruned =
          search::autocomplete_in(view, raw_query, terms, bias, limit, hints, &filters, &mask);
      if (pruned && *pruned) return std::move(**pruned);
    }
  }
  if (lone_walk) {
    candidates.clear();
    lists.front().append_to(candidates);
    if (lists.front().damaged()) return Error(search::kShortRead);
  }
  return score_candidates(view, candidates, query, bias, limit, filters, mask);
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::search_locations(
    const proto::SearchLocationsRequest& request, proto::SearchLocationsResponse& response) const {
  if (auto rejected = search::check_query_length(request.query)) return rejected;
  const size_t limit = search::clamped_limit(request.limit);
  const std::optional<SearchBias> bias = search::bias_of(request);
  auto filters = search::SearchFilters::of(request);
  if (!filters) return proto::status_for(filters.error());
  const core_search::PreparedQuery query(request.query);
  if (query.and_tokens().empty()) return std::nullopt;
  // The query's own token lists, all whole: the pruned ranking scores with exactly these.
  const search::AutocompleteTerms terms{query.ordered_tokens(), query.and_tokens(), std::nullopt};

  std::string corrected;
  auto ranked = search::in_one_index(*core_search_runtime_, [&](IndexView& view) {
    corrected.clear();  // from an attempt on an index swapped meanwhile
    auto hits = rank_hits(view, request.query, query, terms, bias, limit, *filters);
    // A query that finds something has nothing to mend: fuzzy costs nothing then.
    if (!hits || !hits->empty() || !request.fuzzy) return hits;
    auto mended = search::mend_query(view, request.query, query.and_tokens(), false);
    if (!mended) return Result<std::vector<search::RankedHit>>(std::move(mended).error());
    if (!*mended) return hits;
    corrected = std::move(**mended);
    const core_search::PreparedQuery fixed(corrected);
    const search::AutocompleteTerms fixed_terms{fixed.ordered_tokens(), fixed.and_tokens(),
                                                std::nullopt};
    return rank_hits(view, corrected, fixed, fixed_terms, bias, limit, *filters);
  });
  if (!ranked) return proto::status_for(ranked.error());
  search::append_hits(std::move(*ranked), response);
  response.corrected_query = std::move(corrected);
  return std::nullopt;
}

}  // namespace mirta
