// rank_before_intersecting (search/impact_walk.h): the walk through the impact list of the
// token whose class most documents repeat, the other tokens' repeating documents and
// those a pair list names set aside.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/scope_exit.h"
#include "core_search/scoring_constants.h"
#include "search/impact_merge.h"
#include "search/impact_ranker.h"
#include "search/impact_walk.h"
#include "search/radix_sort.h"
#include "search/repeat_places.h"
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
// The first elements of each token's impact list whose repeats choose the walked token.
constexpr size_t kHeadRepeats = 1024;
// The walked token has at most this many times the fewest postings.
constexpr uint64_t kWalkedSpread = 4;
// The walk pays only where documents of the walked list that hold every token and earn
// both bonuses come soon: this share of the first this many, or the walk gives way (then,
// or after this many documents with the top hits still not all in). For a pair the word
// pairs hold (many documents hold both), as many as the top hits among the first this
// many holding both suffice, and documents missing from a list are passed over up to a
// share of the walked list within bounds: its first documents may all be of one kind the
// other token never joins.
constexpr size_t kProbeDocs = 64;
constexpr size_t kProbeShare = 2;
constexpr size_t kProbeSteps = 256;
constexpr size_t kPairProbeShare = 1024;
constexpr size_t kMaxProbeSteps = 2048;
// Documents of the walked list the walk compares with the others' at most, to meet only
// those every token holds (a floor, or a share of the list): where the lists share few
// documents, that costs more than intersecting them.
constexpr size_t kMinCompared = 4096;
constexpr size_t kComparedShare = 4;
// The same for the probe, smaller: it looks only for the first shared documents.
constexpr size_t kMinProbeCompared = 1024;
constexpr size_t kProbeComparedShare = 128;

// At least the most extra occurrences a document of the list holds of the token's class,
// clamped as the walk reads them: the bytes ORed eight at a time.
uint32_t most_repeats(std::span<const std::byte> repeats) {
  uint64_t any = 0;
  size_t j = 0;
  for (; j + sizeof(uint64_t) <= repeats.size(); j += sizeof(uint64_t)) {
    uint64_t eight;
    std::memcpy(&eight, repeats.data() + j, sizeof eight);
    any |= eight;
  }
  for (; j < repeats.size(); ++j) any |= static_cast<uint64_t>(repeats[j]);
  uint32_t most = 0;
  for (; any != 0; any >>= 8) most |= static_cast<uint32_t>(any & 0xFF);
  return std::min(most, kDictMaxExtraRepeats);
}

// The walk meets every document not set aside, each of which repeats no query token but
// the walked one, under the bonuses it may earn (both, unless a pair list rules them
// out): those that repeat the walked token, and of the others only those every token
// holds under the same key (`common`). Once the top hits are all in and even the longest
// text under that bound could still enter, the walk cannot stop before the end and gives
// way.
class ListStream {
 public:
  ListStream(Ranker& ranker, std::span<const PostingsView> lists,
             std::span<const uint32_t> set_aside, UnmetBonuses unmet, size_t probe_steps,
             std::span<const std::byte> walked_repeats, ImpactIntersection& common)
      : ranker_(ranker),
        lists_(lists),
        set_aside_(set_aside),
        row_(lists.size()),
        unmet_(unmet),
        probe_steps_(probe_steps),
        walked_repeats_(walked_repeats),
        common_(common) {}

  int64_t rank_key(const Head& h) const { return unmet_.key() + h.key; }
  // The first place from `i` on that repeats the walked token (it stands under another key
  // than in the other lists) or that `common` finds; none once `common` gives up.
  Result<std::optional<uint32_t>> next_walked(uint32_t i) {
    if (i == asked_) return answer_;
    if (!common_next_ || i > *common_next_) {
      auto next = common_.next(i);
      if (!next) return std::move(next).error();
      if (!*next) return std::optional<uint32_t>();
      common_next_ = **next;
    }
    asked_ = i;
    while (i < *common_next_ && walked_repeats_[i] == std::byte{0}) ++i;
    answer_ = i;
    return answer_;
  }
  // Every document left has a lower key, or this one and a later number. An equal key
  // may split into repeats and length otherwise than this document's, and sums that
  // round apart: each split is summed as the scorer sums the score of a document that
  // earns the bonuses and those repeats, and none may enter, unless no document of the
  // list repeats that often (read from its bytes the first time it matters).
  bool stops(const Head& h) {
    ++steps_;
    const uint32_t own = repeats_of(h);
    if (ranker_.top().admits(bound(own, h.chars), h.doc)) return false;
    for (uint32_t r = 0; r <= kDictMaxExtraRepeats; ++r) {
      const int64_t chars = index_format::kRepeatKeyStep * r - h.key;
      if (r == own || chars < 0 || chars > int64_t{index_format::kPenaltyCapChars}) continue;
      if (!ranker_.top().admits(bound(r, static_cast<uint64_t>(chars)), h.doc)) continue;
      if (!most_repeats_) most_repeats_ = most_repeats(walked_repeats_);
      if (r <= *most_repeats_) return false;
    }
    return true;
  }
  bool gives_way() const {
    if (!ranker_.full()) return steps_ > probe_steps_;
    return ranker_.top().admits(bound(0, UINT32_MAX), std::numeric_limits<uint32_t>::max());
  }
  Result<const uint32_t*> resolve(const Head& h) {
    // Its own split of the key first: mostly it settles the document without a search.
    if (!ranker_.top().admits(bound(repeats_of(h), h.chars), h.doc)) return nullptr;
    const uint32_t doc = h.doc;
    if (std::binary_search(set_aside_.begin(), set_aside_.end(), doc)) return nullptr;
    for (size_t i = 0; i < lists_.size(); ++i) {
      const size_t at = lower_bound_in(lists_[i], doc);
      if (at == lists_[i].size() || lists_[i][at] != doc) return nullptr;
      row_[i] = static_cast<uint32_t>(at);
    }
    return row_.data();
  }

 private:
  // The extra occurrences of the walked token's class its key counts.
  static uint32_t repeats_of(const Head& h) {
    const int64_t penalty = core_search::WordBound::penalty_key(h.chars);
    return static_cast<uint32_t>((h.key + penalty) / index_format::kRepeatKeyStep);
  }
  // The bound of a document met that holds `repeats` extra occurrences of the walked
  // token: the bonuses it may earn, summed as the scorer sums.
  double bound(uint32_t repeats, uint64_t chars) const {
    double s = static_cast<double>(ranker_.stride());
    if (unmet_.whole_query) s += core_search::kWholeQueryBonus;
    if (unmet_.in_order) s += core_search::kInOrderBonus;
    if (repeats > 0) s += core_search::repetition_bonus(repeats + 1);
    s -= core_search::length_penalty(chars);
    return s;
  }

  Ranker& ranker_;
  std::span<const PostingsView> lists_;
  std::span<const uint32_t> set_aside_;
  std::vector<uint32_t> row_;
  UnmetBonuses unmet_;
  size_t probe_steps_;
  std::span<const std::byte> walked_repeats_;
  std::optional<uint32_t> most_repeats_;
  size_t steps_ = 0;
  ImpactIntersection& common_;
  std::optional<uint32_t> common_next_;  // its last answer
  uint32_t asked_ = std::numeric_limits<uint32_t>::max();
  std::optional<uint32_t> answer_;
};

// Whether, of the first documents of `walked`'s impact list that are in every list,
// `enough` have word facts that leave room for the bonuses unmet documents are given: else
// the walk would give way anyway. Up to `probe_steps` documents are read, at most
// kProbeDocs of them in every list. With `common`, only those it finds and those that
// repeat the walked token are read: two tokens often together may share no short text.
Result<bool> promising(const WalkContext& cx, const DictionaryToken& walked,
                       std::span<const PostingsView> lists, UnmetBonuses unmet, size_t probe_steps,
                       size_t enough, ImpactIntersection* common) {
  const size_t probe = std::min<size_t>(probe_steps, walked.count);
  const std::span<const std::byte> repeats = cx.dict.impact_repeats(walked);
  std::vector<WordFacts> facts(lists.size());
  size_t in_all = 0;
  size_t both = 0;
  uint32_t i = 0;
  for (size_t read = 0; read < probe && i < walked.count && in_all < kProbeDocs; ++read, ++i) {
    if (common != nullptr) {
      auto next = common->next(i);
      if (!next) return std::move(next).error();
      if (!*next) return false;
      while (i < **next && repeats[i] == std::byte{0}) ++i;
      if (i == walked.count) break;
    }
    const uint32_t doc = cx.dict.impact_at(walked, i);
    bool found = true;
    for (size_t t = 0; t < lists.size() && found; ++t) {
      const size_t at = lower_bound_in(lists[t], doc);
      found = at < lists[t].size() && lists[t][at] == doc;
      if (found) facts[t] = cx.positions.facts(cx.tokens[t], static_cast<uint32_t>(at));
    }
    if (!found) continue;
    ++in_all;
    both += (!unmet.whole_query || cx.bound.whole_query_possible(facts.data())) &&
            (!unmet.in_order || cx.bound.in_order_possible(facts.data()));
    if (both >= enough) return true;
  }
  return false;
}

// The token to walk for a pair many documents hold: among those with not many more
// postings than the fewest (the walk
// gives way after a share of its list, which must stay cheaper than intersecting), the
// one whose class the most of its first documents repeat (where repeating documents
// stand, by their higher keys): the walk ranks those in its own order (its key counts the
// repeats), so that only the other tokens' repeating documents are set aside. The fewest
// postings among equals. Repeats are counted in words of eight elements.
size_t walked_token(const TokenDictionary& dict, std::span<const DictionaryToken> tokens) {
  uint64_t fewest = tokens[0].count;
  for (const DictionaryToken& t : tokens) fewest = std::min<uint64_t>(fewest, t.count);
  size_t w = tokens.size();
  size_t w_repeating = 0;
  for (size_t t = 0; t < tokens.size(); ++t) {
    if (tokens[t].count > fewest * kWalkedSpread) continue;
    const std::span<const std::byte> repeats = dict.impact_repeats(tokens[t]);
    const size_t head = std::min(repeats.size(), kHeadRepeats) / sizeof(uint64_t);
    size_t repeating = 0;
    for (size_t j = 0; j < head; ++j) {
      uint64_t eight;
      std::memcpy(&eight, repeats.data() + j * sizeof eight, sizeof eight);
      repeating += eight != 0;
    }
    if (w == tokens.size() || repeating > w_repeating ||
        (repeating == w_repeating && tokens[t].count < tokens[w].count)) {
      w = t;
      w_repeating = repeating;
    }
  }
  return w;
}

size_t fewest_postings(std::span<const DictionaryToken> tokens) {
  size_t w = 0;
  for (size_t t = 1; t < tokens.size(); ++t) {
    if (tokens[t].count < tokens[w].count) w = t;
  }
  return w;
}

// Whether the word pairs hold token `w` with another query token either way round.
Result<bool> often_together(const WalkContext& cx, size_t w) {
  if (cx.pairs == nullptr) return false;
  auto walked = cx.dict.find(cx.tokens[w].name);
  if (!walked) return std::move(walked).error();
  for (size_t t = 0; t < cx.tokens.size() && *walked; ++t) {
    if (t == w) continue;
    auto other = cx.dict.find(cx.tokens[t].name);
    if (!other) return std::move(other).error();
    if (*other && (cx.pairs->often_together(**walked, **other) ||
                   cx.pairs->often_together(**other, **walked)))
      return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    const WalkContext& cx, std::span<const PostingsView> lists) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (cx.tokens.size() < 2 || lists.size() != cx.tokens.size()) return Answer();
  // A pair many documents hold: walked through the token whose class they repeat most.
  auto together = cx.tokens.size() == 2 ? often_together(cx, 0) : Result<bool>(false);
  if (!together) return std::move(together).error();
  size_t w = *together ? walked_token(cx.dict, cx.tokens) : fewest_postings(cx.tokens);
  UnmetBonuses unmet;
  auto listed = ruling_pair_list(cx, unmet);
  if (!listed) return std::move(listed).error();
  const auto probe_steps = [&](size_t t) {
    return *together ? std::clamp(size_t{cx.tokens[t].count} / kPairProbeShare, kProbeSteps,
                                  kMaxProbeSteps)
                     : kProbeDocs;
  };
  const size_t enough = *together
                            ? std::max<size_t>(1, std::min(cx.limit, kProbeDocs / kProbeShare))
                            : kProbeDocs / kProbeShare;
  auto hopeful = promising(cx, cx.tokens[w], lists, unmet, probe_steps(w), enough, nullptr);
  if (hopeful && !*hopeful && *together) {
    // The first documents of a pair may all be of kinds the other token never joins: the
    // documents both hold are met further down the list with the fewest postings.
    const size_t f = fewest_postings(cx.tokens);
    ImpactIntersection common(
        cx.dict, cx.tokens, f,
        std::max(kMinProbeCompared, size_t{cx.tokens[f].count} / kProbeComparedShare));
    hopeful = promising(cx, cx.tokens[f], lists, unmet, probe_steps(f), enough, &common);
    w = f;
  }
  if (!hopeful) return std::move(hopeful).error();
  if (!*hopeful) return Answer();
  const DictionaryToken& walked = cx.tokens[w];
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
    if (t != w && !append_repeat_places(cx.dict.impact_repeats(cx.tokens[t]), most, places))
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
  radix_sort(docs, buffers.scratch);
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
  const int64_t walked_repeats =
      places.empty() ? 0 : int64_t{most_repeats(cx.dict.impact_repeats(walked))};
  Ranker ranker(cx);
  buffers.aside.clear();
  Repeaters repeaters(cx, lists, docs, buffers.rows, buffers.placed,
                      unmet.key() + index_format::kRepeatKeyStep * walked_repeats);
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

  ImpactIntersection common(cx.dict, cx.tokens, w,
                            std::max(kMinCompared, size_t{walked.count} / kComparedShare));
  ListStream stream(ranker, lists, docs, unmet, std::max(probe_steps(w), kProbeSteps),
                    cx.dict.impact_repeats(walked), common);
  const size_t budget = std::max(kMinWalkSteps, size_t{walked.count} / kWalkStepsPerCandidate);
  auto done =
      ranker.walk(walked, stream, buffers.aside, repeaters, docs, buffers.rows.data(), budget);
  if (!done) return std::move(done).error();
  if (!*done) return Answer();
  return Answer(std::move(ranker).take_sorted());
}

}  // namespace mirta::search
