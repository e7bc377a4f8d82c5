#include "search/impact_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/scope_exit.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "search/retained_buffer.h"
#include "search/set_aside_docs.h"
#include "search/unmet_bonuses.h"
#include "search/word_bound_memo.h"

namespace mirta::search {
namespace {

using core_search::WordFacts;

// Distinct bonus classes a walk handles; more (long queries with many repeats) are
// ranked another way.
constexpr size_t kMaxClasses = 64;
// Covers rounding where two documents of one class may sum their repeats in another order.
constexpr double kBoundMargin = 1e-9;
// Impact list elements ahead whose document facts are asked for.
constexpr size_t kInfoAhead = 16;
// Candidates ahead whose word facts are asked for while one is classed.
constexpr size_t kFactsAhead = 16;
// Documents a walk may meet before it gives way: a step costs a few cache misses where
// ordering all candidates costs about one each, so past an eighth of them (or a fixed
// floor for small sets) ordering them all is cheaper.
constexpr size_t kMinWalkSteps = 4096;
constexpr size_t kWalkStepsPerCandidate = 8;
// Candidates of the highest classes set aside from the walk: at most this share.
constexpr size_t kSetAsideShare = 4;
// Before intersecting: documents repeating a query token's class set aside, at most one
// per this many postings of the walked token, within fixed bounds (each costs a sort
// step, and a search in every list when the walk comes near it, which must stay well
// below what the intersection costs when the walk gives way).
constexpr size_t kRepeatersShare = 4;
constexpr size_t kMinRepeaters = 256;
constexpr size_t kMaxRepeaters = size_t{1} << 18;
// Of those, documents repeating two tokens' classes placed from the start at most.
constexpr size_t kMaxPlacedEarly = 4096;
// Before intersecting: the walk pays only where most documents of the walked list hold
// every token and earn both bonuses. Of the first documents met, at least one in this
// many must, or the walk gives way (then, or after this many documents with the top hits
// still not all in).
constexpr size_t kProbeDocs = 64;
constexpr size_t kProbeShare = 2;
constexpr size_t kProbeSteps = 256;

struct BonusClass {
  int64_t bonus;
  size_t count;
  size_t first;  // the first candidate of the class: its facts stand for the class
};

// The walk's current document in the impact list.
struct Head {
  uint32_t doc = 0;
  uint32_t chars = 0;
  int64_t key = 0;  // impact_key: repeats of the walked token's class less the length penalty
};

struct Buffers {
  std::vector<uint8_t> class_of;  // per candidate
  std::vector<SetAside> aside;    // a heap (below)
  std::vector<uint32_t> places;   // before intersecting: repeating documents in impact lists
  std::vector<uint32_t> docs;     // set aside before intersecting, ascending
  std::vector<uint32_t> rows;     // their places in each list
  std::vector<uint8_t> placed;    // whether each has its places
  std::vector<uint32_t> early;    // those placed from the start

  static Buffers& get() {
    thread_local Buffers buffers;
    return buffers;
  }
  void trim() {
    release_if_grown(class_of);
    release_if_grown(aside);
    release_if_grown(docs);
    release_if_grown(rows);
    release_if_grown(places);
    release_if_grown(placed);
    release_if_grown(early);
  }
};

// The top hits, and the walk through one token's impact list beside the documents set
// aside.
class Ranker {
 public:
  explicit Ranker(const WalkContext& cx)
      : cx_(cx), stride_(cx.tokens.size()), scorer_(cx.query), top_(cx.limit), facts_(stride_) {}

  size_t stride() const { return stride_; }
  const TopHits& top() const { return top_; }
  bool full() const {
    return !top_.admits(-std::numeric_limits<double>::infinity(),
                        std::numeric_limits<uint32_t>::max());
  }
  // The facts of the document standing at row[i] in each token's postings.
  const WordFacts* facts_of(const uint32_t* row) {
    for (size_t i = 0; i < stride_; ++i) facts_[i] = cx_.positions.facts(cx_.tokens[i], row[i]);
    return facts_.data();
  }
  void prefetch_facts(const uint32_t* row) const {
    for (size_t i = 0; i < stride_; ++i) cx_.positions.prefetch(cx_.tokens[i], row[i]);
  }
  // The repeats the facts allow, summed over the tokens as the bound counts them.
  size_t repeats_of(const WordFacts* facts) const {
    size_t repeats = 0;
    for (size_t i = 0; i < stride_; ++i) {
      const size_t c = core_search::occurrences_bound(facts[i].exact);
      if (c >= 2) repeats += std::min(c - 1, core_search::kRepetitionCap);
    }
    return repeats;
  }
  // Reads and scores the document when its bound from its facts may enter.
  Result<void> consider(uint32_t doc, const uint32_t* row, uint32_t chars);

  // Walks `token`'s impact list (see Stream below) and reads the documents set aside
  // (`aside`, a heap of rows of `docs` and `rows`) whenever their bound is higher. False
  // when the stream gives way.
  template <class Stream, class Pending>
  Result<bool> walk(const DictionaryToken& token, Stream& stream, std::vector<SetAside>& aside,
                    Pending& pending, std::span<const uint32_t> docs, const uint32_t* rows,
                    size_t budget);

  std::vector<RankedHit> take_sorted() && { return std::move(top_).take_sorted(); }

 private:
  const WalkContext& cx_;
  size_t stride_;
  core_search::CandidateScorer scorer_;
  TopHits top_;
  std::vector<WordFacts> facts_;
  std::string text_;
};

Result<void> Ranker::consider(uint32_t doc, const uint32_t* row, uint32_t chars) {
  if (!top_.admits(cx_.bound.best_score(facts_of(row), chars), doc)) return {};
  if (cx_.filters.any() && refuses(cx_.files, cx_.filters, doc)) return {};
  auto read = read_search_doc(cx_.files, doc, text_);
  if (!read) return std::move(read).error();
  if (std::min<uint64_t>(core_search::count_scalars(text_), kDictCharsMask) != chars)
    return Error(kDictionaryMismatch);
  top_.add(scorer_.score(text_, read->latitude, read->longitude, std::nullopt), doc, *read, text_);
  return {};
}

// A Stream says, for the walk's current document, its key beside those set aside
// (rank_key), whether nothing the walk has left can enter (stops), whether the walk
// had better give way (gives_way), and where the document stands in each list when
// the walk is to consider it (resolve: null to pass it over). A Pending holds documents
// set aside whose keys are not known yet: an upper bound of them all (bound), and the
// next to place into the heap (place_next).
template <class Stream, class Pending>
Result<bool> Ranker::walk(const DictionaryToken& token, Stream& stream,
                          std::vector<SetAside>& aside, Pending& pending,
                          std::span<const uint32_t> docs, const uint32_t* rows, size_t budget) {
  const double fixed = static_cast<double>(stride_) + kBoundMargin;
  int64_t previous_key = std::numeric_limits<int64_t>::max();
  bool walking = true;
  uint32_t i = 0;
  while (true) {
    Head head;
    if (walking && i == token.count) walking = false;
    if (walking) {
      if (i == budget) return false;
      if (i + kInfoAhead < token.count) {
        const uint32_t ahead = cx_.dict.impact_at(token, i + kInfoAhead);
        if (ahead < cx_.dict.doc_count()) cx_.dict.prefetch_doc_info(ahead);
      }
      head.doc = cx_.dict.impact_at(token, i);
      auto info = cx_.dict.doc_info(head.doc);
      if (!info) return std::move(info).error();
      head.chars = doc_info_chars(*info);
      head.key = impact_key(head.chars, cx_.dict.impact_repeats_at(token, i), 1);
      // The stop holds only while keys fall.
      if (head.key > previous_key) return Error(std::string(kDictionaryCorrupt) + ": impact order");
      previous_key = head.key;
      if (stream.stops(head)) {
        walking = false;
      } else if (stream.gives_way()) {
        return false;
      }
    }
    // Documents set aside but not yet placed in the lists join the heap while what is
    // left of them may lead.
    while (!pending.empty()) {
      const int64_t left = pending.bound();
      if (!top_.admits(fixed + static_cast<double>(left) / core_search::kLengthDivisor, 0)) {
        pending.clear();
        break;
      }
      if ((!aside.empty() && aside.front().key > left) || (walking && stream.rank_key(head) > left))
        break;
      if (auto r = pending.place_next(aside); !r) return std::move(r).error();
    }
    // Keys of those set aside only fall too.
    if (!aside.empty() &&
        !top_.admits(fixed + static_cast<double>(aside.front().key) / core_search::kLengthDivisor,
                     0))
      aside.clear();
    if (!aside.empty() && (!walking || aside.front().key >= stream.rank_key(head))) {
      const SetAside next = aside.front();
      std::pop_heap(aside.begin(), aside.end(), below);
      aside.pop_back();
      const uint32_t doc = docs[next.row];
      auto info = cx_.dict.doc_info(doc);
      if (!info) return std::move(info).error();
      const uint32_t* row = rows + size_t{next.row} * stride_;
      const WordFacts* facts = facts_of(row);
      if (!top_.admits(cx_.bound.best_score(facts, doc_info_chars(*info)), doc)) {
        // Those left have a lower key, or this one and a later document. With at most one
        // repeat the key fixes every term the bound adds, so an equal key sums an equal
        // bound: none of them can enter either.
        if (repeats_of(facts) <= 1) aside.clear();
        continue;
      }
      if (auto r = consider(doc, row, doc_info_chars(*info)); !r) return std::move(r).error();
      continue;  // the walk's document stays next
    }
    if (!walking) return true;
    ++i;
    auto row = stream.resolve(head.doc);
    if (!row) return std::move(row).error();
    if (*row == nullptr) continue;
    if (auto r = consider(head.doc, *row, head.chars); !r) return std::move(r).error();
  }
}

// After intersecting: the walk meets the candidates of the walked class and below, under
// that class's bound. Its key never falls below what any later document adds to its
// class's bonus. Without repeats every document of the class sums its bound alike, exact
// enough to stop at one that could at best tie the last hit.
class ClassStream {
 public:
  ClassStream(Ranker& ranker, const core_search::WordBound& bound,
              std::span<const uint32_t> candidates, std::span<const uint32_t> at,
              const std::vector<uint8_t>& class_of, const std::vector<BonusClass>& classes,
              size_t walked)
      : ranker_(ranker),
        bound_(bound),
        candidates_(candidates),
        at_(at),
        class_of_(class_of),
        classes_(classes),
        walked_bonus_(classes[walked].bonus) {
    const WordFacts* facts = ranker.facts_of(at.data() + classes[walked].first * ranker.stride());
    walked_facts_.assign(facts, facts + ranker.stride());
    for (const WordFacts& f : walked_facts_)
      exact_ = exact_ && core_search::occurrences_bound(f.exact) < 2;
  }

  int64_t rank_key(const Head& h) const { return walked_bonus_ + h.key; }
  bool stops(const Head& h) const {
    const TopHits& top = ranker_.top();
    if (h.key > 0) {
      const double fixed = static_cast<double>(ranker_.stride()) + kBoundMargin;
      return !top.admits(
          fixed + static_cast<double>(walked_bonus_ + h.key) / core_search::kLengthDivisor, 0);
    }
    const double left = bound_.best_score(walked_facts_.data(), static_cast<uint64_t>(-h.key));
    return exact_ ? !top.admits(left, h.doc) : !top.admits(left + kBoundMargin, 0);
  }
  bool gives_way() const { return false; }
  Result<const uint32_t*> resolve(uint32_t doc) const {
    const auto it = std::lower_bound(candidates_.begin(), candidates_.end(), doc);
    if (it == candidates_.end() || *it != doc) return nullptr;
    const auto k = static_cast<size_t>(it - candidates_.begin());
    if (classes_[class_of_[k]].bonus > walked_bonus_) return nullptr;  // set aside
    return at_.data() + k * ranker_.stride();
  }

 private:
  Ranker& ranker_;
  const core_search::WordBound& bound_;
  std::span<const uint32_t> candidates_;
  std::span<const uint32_t> at_;
  const std::vector<uint8_t>& class_of_;
  const std::vector<BonusClass>& classes_;
  int64_t walked_bonus_;
  std::vector<WordFacts> walked_facts_;
  bool exact_ = true;
};

// Before intersecting: the walk meets every document not set aside, each of which
// repeats no query token, under the bonuses it may earn (both, unless a pair list rules
// them out): its bound sums as the scorer sums the score of a document that earns them
// and repeats nothing. Once the top hits are all
// in and even the longest text under that bound could still enter, the walk cannot stop
// before the end and gives way.
class ListStream {
 public:
  ListStream(Ranker& ranker, std::span<const PostingsView> lists,
             std::span<const uint32_t> set_aside, UnmetBonuses unmet)
      : ranker_(ranker), lists_(lists), set_aside_(set_aside), row_(lists.size()), unmet_(unmet) {}

  int64_t rank_key(const Head& h) const { return unmet_.key() + h.key; }
  bool stops(const Head& h) {
    ++steps_;
    if (h.key > 0) return false;  // a document set aside
    return !ranker_.top().admits(both_bonuses(static_cast<uint64_t>(-h.key)), h.doc);
  }
  bool gives_way() const {
    if (!ranker_.full()) return steps_ > kProbeSteps;
    return ranker_.top().admits(both_bonuses(core_search::WordBound::penalty_key(UINT32_MAX)),
                                std::numeric_limits<uint32_t>::max());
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
  // The bound of a document met: the bonuses it may earn, summed as the scorer sums.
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

// Whether most of the first documents of `walked`'s impact list are in every list, with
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
  return both * kProbeShare >= probe;
}

const DictionaryToken& fewest_postings(std::span<const DictionaryToken> tokens) {
  return *std::min_element(
      tokens.begin(), tokens.end(),
      [](const DictionaryToken& a, const DictionaryToken& b) { return a.count < b.count; });
}

// The class of each candidate into `class_of`; false when there are more than kMaxClasses.
bool classify(Ranker& ranker, const core_search::WordBound& bound, std::span<const uint32_t> at,
              size_t count, std::vector<uint8_t>& class_of, std::vector<BonusClass>& classes) {
  const size_t stride = ranker.stride();
  WordBoundMemo bonus_keys(bound, stride);
  class_of.resize(count);
  size_t last = 0;
  for (size_t k = 0; k < count; ++k) {
    // The facts lie apart: asking ahead overlaps their cache misses.
    if (k + kFactsAhead < count) ranker.prefetch_facts(at.data() + (k + kFactsAhead) * stride);
    const int64_t bonus = bonus_keys(ranker.facts_of(at.data() + k * stride));
    // Neighbours mostly share a class.
    if (last >= classes.size() || classes[last].bonus != bonus) {
      last = 0;
      while (last < classes.size() && classes[last].bonus != bonus) ++last;
      if (last == classes.size()) {
        if (classes.size() == kMaxClasses) return false;
        classes.push_back({bonus, 0, k});
      }
    }
    ++classes[last].count;
    class_of[k] = static_cast<uint8_t>(last);
  }
  return true;
}

// The highest class the walk meets: those above it together hold at most a share of the
// candidates. Setting aside the few of a high class spares the walk passing every
// shorter text of the classes below before their best ones.
size_t walked_class(const std::vector<BonusClass>& classes, size_t candidates) {
  std::vector<size_t> order(classes.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return classes[a].bonus > classes[b].bonus; });
  size_t above = 0;
  for (const size_t c : order) {
    above += classes[c].count;
    if (above > candidates / kSetAsideShare) return c;
  }
  return order.back();
}

// The bound of a document set aside: its bonus less its length penalty, in 1/180 points.
Result<int32_t> bound_key(const WalkContext& cx, Ranker& ranker, WordBoundMemo& bonus_keys,
                          uint32_t doc, const uint32_t* row) {
  auto info = cx.dict.doc_info(doc);
  if (!info) return std::move(info).error();
  return static_cast<int32_t>(bonus_keys(ranker.facts_of(row)) -
                              core_search::WordBound::penalty_key(doc_info_chars(*info)));
}

}  // namespace

Result<std::optional<std::vector<RankedHit>>> rank_by_impact_walk(
    const WalkContext& cx, std::span<const uint32_t> candidates, std::span<const uint32_t> at) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (cx.tokens.empty() || candidates.empty() || at.size() != candidates.size() * cx.tokens.size())
    return Answer();
  Buffers& buffers = Buffers::get();
  const ScopeExit trim([&] { buffers.trim(); });
  Ranker ranker(cx);
  std::vector<BonusClass> classes;
  if (!classify(ranker, cx.bound, at, candidates.size(), buffers.class_of, classes))
    return Answer();
  const size_t walked = walked_class(classes, candidates.size());
  WordBoundMemo bonus_keys(cx.bound, ranker.stride());
  buffers.aside.clear();
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (classes[buffers.class_of[k]].bonus > classes[walked].bonus)
      buffers.aside.push_back({static_cast<uint32_t>(k), 0});
  }
  // Then their keys, with their document facts asked for ahead.
  for (size_t a = 0; a < buffers.aside.size(); ++a) {
    if (a + kInfoAhead < buffers.aside.size())
      cx.dict.prefetch_doc_info(candidates[buffers.aside[a + kInfoAhead].row]);
    const uint32_t k = buffers.aside[a].row;
    auto key =
        bound_key(cx, ranker, bonus_keys, candidates[k], at.data() + size_t{k} * ranker.stride());
    if (!key) return std::move(key).error();
    buffers.aside[a].key = *key;
  }
  std::make_heap(buffers.aside.begin(), buffers.aside.end(), below);

  ClassStream stream(ranker, cx.bound, candidates, at, buffers.class_of, classes, walked);
  const size_t budget = std::max(kMinWalkSteps, candidates.size() / kWalkStepsPerCandidate);
  NoPending none;
  auto done = ranker.walk(fewest_postings(cx.tokens), stream, buffers.aside, none, candidates,
                          at.data(), budget);
  if (!done) return std::move(done).error();
  if (!*done) return Answer();
  return Answer(std::move(ranker).take_sorted());
}

Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    const WalkContext& cx, std::span<const PostingsView> lists) {
  using Answer = std::optional<std::vector<RankedHit>>;
  if (cx.tokens.size() < 2 || lists.size() != cx.tokens.size()) return Answer();
  const DictionaryToken& walked = fewest_postings(cx.tokens);
  UnmetBonuses unmet;
  auto listed = ruling_pair_list(cx, unmet);
  if (!listed) return std::move(listed).error();
  if (!promising(cx, walked, lists, unmet)) return Answer();
  Buffers& buffers = Buffers::get();
  const ScopeExit trim([&] { buffers.trim(); });

  // The places in each token's impact list of the documents that repeat a class of some
  // query token, from the bytes beside it, read eight at a time: mostly none.
  const size_t most =
      std::clamp(size_t{walked.count} / kRepeatersShare, kMinRepeaters, kMaxRepeaters);
  std::vector<uint32_t>& places = buffers.places;
  places.clear();
  std::vector<size_t> starts;
  for (const DictionaryToken& token : cx.tokens) {
    starts.push_back(places.size());
    const std::span<const std::byte> repeats = cx.dict.impact_repeats(token);
    size_t j = 0;
    for (; j + sizeof(uint64_t) <= repeats.size(); j += sizeof(uint64_t)) {
      uint64_t eight;
      std::memcpy(&eight, repeats.data() + j, sizeof eight);
      if (eight == 0) continue;
      for (size_t b = j; b < j + sizeof eight; ++b) {
        if (repeats[b] != std::byte{0}) places.push_back(static_cast<uint32_t>(b));
      }
      if (places.size() > most) return Answer();
    }
    for (; j < repeats.size(); ++j) {
      if (repeats[j] != std::byte{0}) places.push_back(static_cast<uint32_t>(j));
    }
    if (places.size() > most) return Answer();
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
  // the start, those that repeat a class as the walk comes near them.
  Ranker ranker(cx);
  buffers.aside.clear();
  Repeaters repeaters(cx, lists, docs, buffers.rows, buffers.placed, unmet);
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
