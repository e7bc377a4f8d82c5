// rank_before_intersecting (search/impact_walk.h): the walk through the impact list of the
// token whose class most documents repeat, the other tokens' repeating documents and
// those a pair list names set aside.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/scope_exit.h"
#include "core_search/scoring_constants.h"
#include "search/impact_ranker.h"
#include "search/impact_walk.h"
#include "search/set_aside_docs.h"
#include "search/unmet_bonuses.h"

namespace mirta::search {
namespace {

using core_search::WordFacts;

// Documents repeating the class of a query token other than the walked one set aside, at
// most one per this many postings of the walked token, within fixed bounds (each costs a
// sort step, and a search in every list when the walk comes near it, which must stay well
// below what the intersection costs when the walk gives way).
constexpr size_t kRepeatersShare = 4;
constexpr size_t kMinRepeaters = 256;
constexpr size_t kMaxRepeaters = size_t{1} << 18;
// Of those, documents repeating two tokens' classes placed from the start at most.
constexpr size_t kMaxPlacedEarly = 4096;
// The walk pays only where many documents of the walked list hold every token and earn
// both bonuses. Of the first documents met, at least one in this many (or as many as the
// top hits) must, or the walk gives way (then, or after this many documents with the top
// hits still not all in).
constexpr size_t kProbeDocs = 64;
constexpr size_t kProbeShare = 2;
constexpr size_t kProbeSteps = 256;

// The documents of a token's impact list that repeat its class, from the bytes beside it.
struct RepeatCount {
  size_t docs = 0;
  uint32_t most = 0;  // the most extra occurrences among them, clamped as the walk reads them
};

RepeatCount count_repeats(std::span<const std::byte> repeats) {
  RepeatCount c;
  const auto add = [&](uint32_t r) {
    c.docs += r != 0;
    c.most = std::max(c.most, std::min(r, kDictMaxExtraRepeats));
  };
  // Eight at a time: mostly none.
  size_t j = 0;
  for (; j + sizeof(uint64_t) <= repeats.size(); j += sizeof(uint64_t)) {
    uint64_t eight;
    std::memcpy(&eight, repeats.data() + j, sizeof eight);
    if (eight == 0) continue;
    for (size_t b = j; b < j + sizeof eight; ++b) add(static_cast<uint32_t>(repeats[b]));
  }
  for (; j < repeats.size(); ++j) add(static_cast<uint32_t>(repeats[j]));
  return c;
}

// Appends the places in `repeats` of the documents that repeat the class; false once
// there are more than `most`.
bool append_places(std::span<const std::byte> repeats, std::vector<uint32_t>& places, size_t most) {
  size_t j = 0;
  for (; j + sizeof(uint64_t) <= repeats.size(); j += sizeof(uint64_t)) {
    uint64_t eight;
    std::memcpy(&eight, repeats.data() + j, sizeof eight);
    if (eight == 0) continue;
    for (size_t b = j; b < j + sizeof eight; ++b) {
      if (repeats[b] != std::byte{0}) places.push_back(static_cast<uint32_t>(b));
    }
    if (places.size() > most) return false;
  }
  for (; j < repeats.size(); ++j) {
    if (repeats[j] != std::byte{0}) places.push_back(static_cast<uint32_t>(j));
  }
  return places.size() <= most;
}

// The walk meets every document not set aside, each of which repeats no query token but
// the walked one, under the bonuses it may earn (both, unless a pair list rules them
// out). Without repeats its bound sums as the scorer sums the score of a document that
// earns them and repeats nothing; with them the key bounds it, the walked token's
// repeats counted. Once the top hits are all in and even the longest text under that
// bound could still enter, the walk cannot stop before the end and gives way.
class ListStream {
 public:
  ListStream(Ranker& ranker, std::span<const PostingsView> lists,
             std::span<const uint32_t> set_aside, UnmetBonuses unmet)
      : ranker_(ranker), lists_(lists), set_aside_(set_aside), row_(lists.size()), unmet_(unmet) {}

  int64_t rank_key(const Head& h) const { return unmet_.key() + h.key; }
  bool stops(const Head& h) {
    ++steps_;
    if (h.repeats()) return !ranker_.key_admitted(rank_key(h));
    return !ranker_.top().admits(both_bonuses(h.chars), h.doc);
  }
  bool gives_way() const {
    if (!ranker_.full()) return steps_ > kProbeSteps;
    return ranker_.top().admits(both_bonuses(UINT32_MAX), std::numeric_limits<uint32_t>::max());
  }
  Result<const uint32_t*> resolve(uint32_t doc) {
    if (std::binary_search(set_aside_.begin(), set_aside_.end(), doc)) return nullptr;
    for (size_t i = 0; i < lists_.size(); ++i) {
      const size_t at = lower_bound_in(lists_[i], doc);
      if (at == lists_[i].size() || lists_[i][at] != doc) return nullptr;
      row_[i] = static_cast<uint32_t>(at);
    }
    return row_.data();
  }

 private:
  // The bound of a document met without repeats: the bonuses it may earn, summed as the
  // scorer sums.
  double both_bonuses(uint64_t chars) const {
    double s = static_cast<double>(ranker_.stride());
    if (unmet_.whole_query) s += core_search::kWholeQueryBonus;
    if (unmet_.in_order) s += core_search::kInOrderBonus;
    s -= core_search::length_penalty(chars);
    return s;
  }

  Ranker& ranker_;
  std::span<const PostingsView> lists_;
  std::span<const uint32_t> set_aside_;
  std::vector<uint32_t> row_;
  UnmetBonuses unmet_;
  size_t steps_ = 0;
};

// Whether many of the first documents of `walked`'s impact list are in every list, with
// word facts that leave room for the bonuses unmet documents are given: else the walk
// would give way anyway.
bool promising(const WalkContext& cx, const DictionaryToken& walked,
               std::span<const PostingsView> lists, UnmetBonuses unmet) {
  const size_t probe = std::min<size_t>(kProbeDocs, walked.count);
  std::vector<WordFacts> facts(lists.size());
  size_t both = 0;
  for (uint32_t i = 0; i < probe; ++i) {
    const uint32_t doc = cx.dict.impact_at(walked, i);
    bool in_all = true;
    for (size_t t = 0; t < lists.size() && in_all; ++t) {
      const size_t at = lower_bound_in(lists[t], doc);
      in_all = at < lists[t].size() && lists[t][at] == doc;
      if (in_all) facts[t] = cx.positions.facts(cx.tokens[t], static_cast<uint32_t>(at));
    }
    both += in_all && (!unmet.whole_query || cx.bound.whole_query_possible(facts.data())) &&
            (!unmet.in_order || cx.bound.in_order_possible(facts.data()));
  }
  return both * kProbeShare >= probe || both >= cx.limit;
}

// The token to walk: the one whose class most documents repeat, which the walk ranks in
// its own order (its key counts those repeats), so that only the other tokens' repeating
// documents are set aside; the fewest postings among equals.
size_t walked_token(std::span<const DictionaryToken> tokens, std::span<const RepeatCount> counts) {
  size_t w = 0;
  for (size_t t = 1; t < tokens.size(); ++t) {
    if (counts[t].docs > counts[w].docs ||
        (counts[t].docs == counts[w].docs && tokens[t].count < tokens[w].count))
      w = t;
  }
  return w;
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    const WalkContext& cx, std::span<const PostingsView> lists) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (cx.tokens.size() < 2 || lists.size() != cx.tokens.size()) return Answer();
  std::vector<RepeatCount> counts;
  counts.reserve(cx.tokens.size());
  for (const DictionaryToken& token : cx.tokens)
    counts.push_back(count_repeats(cx.dict.impact_repeats(token)));
  const size_t w = walked_token(cx.tokens, counts);
  const DictionaryToken& walked = cx.tokens[w];
  UnmetBonuses unmet;
  auto listed = ruling_pair_list(cx, unmet);
  if (!listed) return std::move(listed).error();
  if (!promising(cx, walked, lists, unmet)) return Answer();
  WalkBuffers& buffers = WalkBuffers::get();
  const ScopeExit trim([&] { buffers.trim(); });

  // The places in each other token's impact list of the documents that repeat its class.
  const size_t most =
      std::clamp(size_t{walked.count} / kRepeatersShare, kMinRepeaters, kMaxRepeaters);
  std::vector<uint32_t>& places = buffers.places;
  places.clear();
  std::vector<size_t> starts;
  for (size_t t = 0; t < cx.tokens.size(); ++t) {
    starts.push_back(places.size());
    if (t != w && !append_places(cx.dict.impact_repeats(cx.tokens[t]), places, most))
      return Answer();
  }
  starts.push_back(places.size());
  std::vector<uint32_t>& docs = buffers.docs;
  docs.clear();
  for (size_t t = 0; t < cx.tokens.size(); ++t) {
    for (size_t p = starts[t]; p < starts[t + 1]; ++p)
      docs.push_back(cx.dict.impact_at(cx.tokens[t], places[p]));
  }
  // The documents a pair list names may earn what the others cannot: ranked the same way.
  if (*listed) {
    for (size_t k = 0; k < (*listed)->size(); ++k) docs.push_back((**listed)[k]);
  }
  std::sort(docs.begin(), docs.end());
  // Those met twice (in two tokens' repeats, or also listed) are placed from the start.
  std::vector<uint32_t>& early = buffers.early;
  early.clear();
  for (size_t k = 1; k < docs.size(); ++k) {
    if (docs[k] == docs[k - 1] && (early.empty() || early.back() != docs[k]))
      early.push_back(docs[k]);
  }
  if (early.size() > kMaxPlacedEarly) return Answer();
  docs.erase(std::unique(docs.begin(), docs.end()), docs.end());

  // Those in every list are ranked by their facts beside the walk: the listed ones from
  // the start, those that repeat a class as the walk comes near them. Any of the latter
  // may repeat the walked token's class too, as often as any document of its list.
  Ranker ranker(cx);
  buffers.aside.clear();
  Repeaters repeaters(cx, lists, docs, buffers.rows, buffers.placed,
                      unmet.key() + index_format::kRepeatKeyStep * int64_t{counts[w].most});
  const auto place = [&](uint32_t doc) {
    const auto it = std::lower_bound(docs.begin(), docs.end(), doc);
    return repeaters.place(static_cast<size_t>(it - docs.begin()), buffers.aside);
  };
  for (const uint32_t doc : early) {
    if (auto r = place(doc); !r) return std::move(r).error();
  }
  if (*listed) {
    for (size_t k = 0; k < (*listed)->size(); ++k) {
      if (auto r = place((**listed)[k]); !r) return std::move(r).error();
    }
  }
  for (size_t t = 0; t < cx.tokens.size(); ++t) {
    const std::span<const uint32_t> at(places.data() + starts[t], starts[t + 1] - starts[t]);
    if (auto r = repeaters.add(cx.tokens[t], at); !r) return std::move(r).error();
  }

  ListStream stream(ranker, lists, docs, unmet);
  const size_t budget = std::max(kMinWalkSteps, size_t{walked.count} / kWalkStepsPerCandidate);
  auto done =
      ranker.walk(walked, stream, buffers.aside, repeaters, docs, buffers.rows.data(), budget);
  if (!done) return std::move(done).error();
  if (!*done) return Answer();
  return Answer(std::move(ranker).take_sorted());
}

}  // namespace mirta::search
