#include "search/bounded_ranking.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/scope_exit.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_positions.h"
#include "search/completion_candidates.h"
#include "search/file_io.h"
#include "search/impact_walk.h"
#include "search/retained_buffer.h"
#include "search/search_doc.h"
#include "search/token_dictionary.h"
#include "search/word_bound_memo.h"
#include "search/word_pairs.h"
#include "search/word_positions.h"

namespace mirta::search {
namespace {

using core_search::WordFacts;

// With a bias a score gains at most 3 for the radius and 1 for closeness.
constexpr double kBiasBonuses = 4;
// Covers rounding: the walk's bound sums the same terms in another order.
constexpr double kBoundMargin = 1e-9;
// Keys spread over at most this many values are ordered by counting.
constexpr int64_t kMaxCountingRange = int64_t{1} << 16;
// Candidates ahead whose document facts are asked for while one is keyed.
constexpr size_t kFactsAhead = 16;
// Texts read before judging whether the walk pays: when more than half of the candidates
// would still have to be read (a bias can lift any of them), scoring them all in document
// order costs less.
constexpr size_t kProbeReads = 256;
// A walk whose filters have refused this many candidates, more than this many per
// candidate read, leaves the rest to the full scan.
constexpr size_t kRefusedToLeave = 1024;
constexpr size_t kRefusedPerRead = 16;

struct Bounded {
  uint32_t index;  // into the candidates
  int32_t key;
};

// Per-thread buffers of one ranking, emptied of any large request on the way out.
struct Buffers {
  std::vector<DictionaryToken> tokens;
  std::vector<WordFacts> facts;
  std::vector<Bounded> keyed;
  std::vector<Bounded> ordered;
  std::vector<uint32_t> starts;

  static Buffers& get() {
    thread_local Buffers buffers;
    return buffers;
  }
  void trim() {
    release_if_grown(facts);
    release_if_grown(keyed);
    release_if_grown(ordered);
  }
};

// `keyed` by key, highest first, candidates in their order within a key, into `out`.
void order_by_key(const std::vector<Bounded>& keyed, std::vector<uint32_t>& starts,
                  std::vector<Bounded>& out) {
  out.assign(keyed.begin(), keyed.end());
  if (keyed.empty()) return;
  int32_t lowest = keyed.front().key;
  int32_t highest = lowest;
  for (const Bounded& b : keyed) {
    lowest = std::min(lowest, b.key);
    highest = std::max(highest, b.key);
  }
  const int64_t range = int64_t{highest} - lowest + 1;
  if (range > kMaxCountingRange) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Bounded& a, const Bounded& b) { return a.key > b.key; });
    return;
  }
  starts.assign(static_cast<size_t>(range) + 1, 0);
  for (const Bounded& b : keyed) ++starts[static_cast<size_t>(highest - b.key) + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  for (const Bounded& b : keyed) out[starts[static_cast<size_t>(highest - b.key)]++] = b;
}

// The query's AND tokens in the dictionary, into `out`, checked against the bucket
// files' lists.
Result<void> dictionary_tokens(const TokenDictionary& dict, IndexView& view,
                               const core_search::TokenList& tokens,
                               std::span<const PostingsView> lists,
                               std::vector<DictionaryToken>& out) {
  out.clear();
  for (size_t i = 0; i < tokens.size(); ++i) {
    auto found = dict.find(tokens[i]);
    if (!found) return std::move(found).error();
    if (!*found) return Error(kDictionaryMismatch);  // the bucket files have it
    auto token = dict.token(**found);
    if (!token) return std::move(token).error();
    if (token->count != lists[i].size()) return Error(kDictionaryMismatch);
    if (auto r = check_dictionary_entry(dict, view, *token); !r) return std::move(r).error();
    out.push_back(*token);
  }
  return {};
}

// Calls rank(context) with the view's dictionary and word positions; nullopt when the
// index has either file missing.
template <class Rank>
Result<std::optional<std::vector<RankedHit>>> with_word_facts(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    size_t limit, const SearchFilters& filters, Rank rank) {
  using Answer = std::optional<std::vector<RankedHit>>;
  const core_search::TokenList& tokens = query.and_tokens();
  if (tokens.empty() || lists.size() != tokens.size()) return Answer();
  const std::string dict_path = view.lexical_bucket_dir() + "/" + kTokenDictionaryFileName;
  const std::string pos_path = view.lexical_bucket_dir() + "/" + kWordPositionsFileName;
  if (!view.exists(dict_path) || !view.exists(pos_path)) return Answer();
  auto dict_file = view.file(dict_path);
  if (!dict_file) return std::move(dict_file).error();
  auto pos_file = view.file(pos_path);
  if (!pos_file) return std::move(pos_file).error();
  auto dict = TokenDictionary::parse((*dict_file)->bytes());
  if (!dict) return std::move(dict).error();
  auto positions = WordPositions::parse((*pos_file)->bytes(), *dict);
  if (!positions) return std::move(positions).error();
  Buffers& buffers = Buffers::get();
  const ScopeExit trim([&] { buffers.trim(); });
  if (auto r = dictionary_tokens(*dict, view, tokens, lists, buffers.tokens); !r)
    return std::move(r).error();
  auto files = SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  if (files->docs().size() != dict->docs_size() || files->text().size() != dict->text_size())
    return Error(kDictionaryMismatch);
  const core_search::WordBound bound(query);
  const std::optional<LoadedWordPairs> pairs = load_word_pairs(view, *dict);
  auto ranked = rank(WalkContext{*dict, *positions, *files, buffers.tokens, query, bound, limit,
                                 filters, pairs ? &pairs->pairs : nullptr});
  if ((*dict_file)->damaged() || (*pos_file)->damaged() || (pairs && pairs->file->damaged()))
    return Error(kShortRead);
  return ranked;
}

Result<std::optional<std::vector<RankedHit>>> rank_in(
    const WalkContext& cx, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    const std::optional<core_search::SearchBias>& bias) {
  using Answer = std::optional<std::vector<RankedHit>>;
  const TokenDictionary& dict = cx.dict;
  const WordPositions& positions = cx.positions;
  const core_search::PreparedQuery& query = cx.query;
  const core_search::WordBound& bound = cx.bound;
  const SearchFilters& filters = cx.filters;
  const SearchDocFiles* files = &cx.files;
  const size_t limit = cx.limit;
  const core_search::TokenList& tokens = query.and_tokens();
  if (candidates.empty()) return Answer();
  const size_t stride = tokens.size();
  if (at.size() != candidates.size() * stride) return Answer();
  // Ascending: the last candidate is the largest document number.
  if (candidates.back() >= dict.doc_count()) return Error(kDictionaryMismatch);
  // A bias may lift any candidate: only the order of all of them bounds it.
  if (!bias) {
    auto walked = rank_by_impact_walk(cx, candidates, at);
    if (!walked || *walked) return walked;
  }
  Buffers& buffers = Buffers::get();
  buffers.facts.resize(candidates.size() * stride);
  buffers.keyed.resize(candidates.size());
  WordBoundMemo bonus_keys(bound, stride);
  for (size_t k = 0; k < candidates.size(); ++k) {
    // The facts lie far apart: asking ahead overlaps their cache misses.
    if (k + kFactsAhead < candidates.size()) dict.prefetch_doc_info(candidates[k + kFactsAhead]);
    // Where the candidate stands in each list (below its count) is where its facts stand.
    WordFacts* facts = &buffers.facts[k * stride];
    for (size_t i = 0; i < stride; ++i)
      facts[i] = positions.facts(buffers.tokens[i], at[k * stride + i]);
    const uint32_t chars = doc_info_chars(dict.doc_info_at(candidates[k]));
    const int64_t key = bonus_keys(facts) - core_search::WordBound::penalty_key(chars);
    buffers.keyed[k] = {static_cast<uint32_t>(k), static_cast<int32_t>(key)};
  }
  order_by_key(buffers.keyed, buffers.starts, buffers.ordered);

  const bool filtered = filters.any();
  const double fixed =
      static_cast<double>(tokens.size()) + (bias ? kBiasBonuses : 0) + kBoundMargin;
  core_search::CandidateScorer scorer(query);
  TopHits top(limit);
  thread_local std::string text;
  const auto may_enter = [&](const Bounded& b) {
    return top.admits(fixed + static_cast<double>(b.key) / core_search::kLengthDivisor, 0);
  };
  size_t reads = 0;
  size_t refused = 0;
  bool probed = false;
  const auto end = buffers.ordered.end();
  for (auto it = buffers.ordered.begin(); it != end; ++it) {
    const Bounded& b = *it;
    // Keys only fall from here on, so no later candidate can enter either.
    if (!may_enter(b)) break;
    if (!probed && reads == kProbeReads) {
      probed = true;
      const auto last = std::partition_point(it, end, may_enter);
      if (static_cast<size_t>(last - it) * 2 > candidates.size()) return Answer();
    }
    const uint32_t doc = candidates[b.index];
    const WordFacts* facts = &buffers.facts[size_t{b.index} * stride];
    auto info = dict.doc_info(doc);
    if (!info) return std::move(info).error();
    // Without a bias the bound is summed as the score is: exact enough to pass over a
    // candidate that could at best tie the last hit from behind.
    if (!bias && !top.admits(bound.best_score(facts, doc_info_chars(*info)), doc)) continue;
    if (filtered && refuses(*files, filters, doc)) {
      // Checked in this order, each record is a cache miss of its own; the full scan
      // checks them in document order, streaming.
      if (++refused == kRefusedToLeave && refused > kRefusedPerRead * reads) return Answer();
      continue;
    }
    ++reads;
    auto read = read_search_doc(*files, doc, text);
    if (!read) return std::move(read).error();
    const uint64_t chars = core_search::count_scalars(text);
    if (std::min<uint64_t>(chars, kDictCharsMask) != doc_info_chars(*info))
      return Error(kDictionaryMismatch);
    top.add(scorer.score(text, read->latitude, read->longitude, bias), doc, *read, text);
  }
  return Answer(std::move(top).take_sorted());
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_by_word_bounds(
    IndexView& view, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const std::optional<core_search::SearchBias>& bias, size_t limit,
    const SearchFilters& filters) {
  return with_word_facts(view, lists, query, limit, filters,
                         [&](const WalkContext& cx) { return rank_in(cx, candidates, at, bias); });
}

Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    size_t limit, const SearchFilters& filters) {
  return with_word_facts(view, lists, query, limit, filters, [&](const WalkContext& cx) {
    return rank_before_intersecting(cx, lists);
  });
}

Result<std::optional<std::vector<RankedHit>>> rank_with_word_facts(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    size_t limit, const SearchFilters& filters,
    const std::function<Result<std::optional<std::vector<RankedHit>>>(const WalkContext&)>& rank) {
  return with_word_facts(view, lists, query, limit, filters, rank);
}

}  // namespace mirta::search
