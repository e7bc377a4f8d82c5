#include "search/impact_walk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/scope_exit.h"
#include "core_search/scoring_constants.h"
#include "search/impact_ranker.h"
#include "search/word_bound_memo.h"

namespace mirta::search {
namespace {

using core_search::WordFacts;

// Distinct bonus classes a walk handles; more (long queries with many repeats) are
// ranked another way.
constexpr size_t kMaxClasses = 64;
// Candidates ahead whose word facts are asked for while one is classed.
constexpr size_t kFactsAhead = 16;
// Candidates of the highest classes set aside from the walk: at most this share.
constexpr size_t kSetAsideShare = 4;

struct BonusClass {
  int64_t bonus;
  size_t count;
  size_t first;  // the first candidate of the class: its facts stand for the class
};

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
  Result<std::optional<uint32_t>> next_walked(uint32_t i) const { return std::optional(i); }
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
  Result<const uint32_t*> resolve(const Head& h) const {
    const uint32_t doc = h.doc;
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
  WalkBuffers& buffers = WalkBuffers::get();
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

}  // namespace mirta::search
