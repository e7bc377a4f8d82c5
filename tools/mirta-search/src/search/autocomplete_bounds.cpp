#include "search/autocomplete_bounds.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <type_traits>

#include "base/scope_exit.h"
#include "core_search/prepared_scoring.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_positions.h"
#include "core_search/word_runs.h"
#include "search/candidates.h"
#include "search/completion_meeting.h"
#include "search/file_io.h"
#include "search/retained_buffer.h"
#include "search/word_bound_memo.h"

namespace mirta::search {
namespace {

using completion_meeting::gallop;
using completion_meeting::kScanStep;
using completion_meeting::meet_completions;
using completion_meeting::seek;
using core_search::WordFacts;
using core_search::WordMask;

// Candidates ahead whose document facts are asked for while one is keyed.
constexpr size_t kFactsAhead = 16;
// Candidates handed out first, in key order, then at least this many more, then the rest
// (each round reads every key once).
constexpr size_t kFirstRound = 256;
constexpr size_t kSecondRound = 16384;
// Candidates keyed first (the highest bounds from their document facts), and how much
// larger each later round of keying is.
constexpr size_t kFirstBoundRound = 4096;
constexpr size_t kBoundRoundGrowth = 8;
// Beside a candidate's length penalty (at most 540): whether its document facts leave the
// whole query possible.
constexpr uint16_t kWholeAllowed = 0x8000;
// Completions with this many times fewer postings than there are candidates find theirs
// without a pass over all candidates.
constexpr uint64_t kFewPostingsRatio = 4;
// Keys spread over more values than this (queries of thousands of tokens) are not
// counted: such a query reads its candidates' texts.
constexpr int64_t kMaxKeyRange = int64_t{1} << 16;
// Completions whose postings outnumber the candidates this many times are met only by the
// candidates keyed, a few of them, rather than entry by entry; for at most this many
// completions (each costs a gallop per keyed candidate).
constexpr uint64_t kLazyPostingsRatio = 4;
constexpr size_t kLazyMostCompletions = 16;
// Candidates looked up to judge whether most hold a completion.
constexpr size_t kLazySample = 64;
// What the lazy marks say of a candidate: not looked up yet, holds a completion, none.
constexpr uint8_t kMarkUnknown = 0;
constexpr uint8_t kMarkHolds = 1;
constexpr uint8_t kMarkLacks = 2;
// A gallop through a completion's postings costs about as much as meeting this many of
// its entries one by one.
constexpr uint64_t kGallopCost = 16;
// Per AND token: its facts come from where the prefix's words stand.
constexpr size_t kTyped = SIZE_MAX;

// Adds a completion standing at `here` to a candidate's marks: every word with the
// prefix, and the first one (lowest bits first; two completions that share the lowest
// bit, the one standing for every later word, may either be the first).
void mark(WordMask here, WordMask& typed, WordMask& first) {
  typed |= here;
  const int low = std::countr_zero(here);
  const int first_low = std::countr_zero(first);
  if (low < first_low) first = here;
  if (low == first_low) first |= here;
}

// Whether most of `docs` (a sample spread over them) are in one of `lists`. Keying only a
// few candidates at a time pays when most of them hold a completion; otherwise every round
// of keying passes over the lists for few candidates.
bool mostly_holding(const std::vector<uint32_t>& docs, const std::vector<PostingsView>& lists) {
  const size_t step = std::max<size_t>(docs.size() / kLazySample, 1);
  size_t sampled = 0;
  size_t held = 0;
  for (size_t k = 0; k < docs.size(); k += step) {
    ++sampled;
    for (const PostingsView& list : lists) {
      const size_t j = gallop(list, 0, docs[k]);
      if (j < list.size() && list[j] == docs[k]) {
        ++held;
        break;
      }
    }
  }
  return held * 2 >= sampled;
}

// Finds the candidates that hold an expanded completion (`out.slots`: their places in
// `docs`, ascending) and marks for each in `typed` the words that begin with the prefix:
// exactly where the expanded completions stand; one that also holds a completion left
// out by the cap may have such a word anywhere. In `first`, where the completion the
// candidate is scored with (its first word with the prefix) stands, as far as the masks
// tell. Costs the completions' postings, not the candidates, when those are far fewer.
// With `lazy` (set when a sample shows that most candidates hold a completion), only the
// completions' postings are found: mark_round marks the candidates as they are keyed.
Result<void> mark_prefix_words(const TokenDictionary& dict, const WordPositions& positions,
                               IndexView& view, const std::vector<uint32_t>& docs,
                               const CompletionSet& prefix, bool& lazy, WholeCandidates& out) {
  uint64_t postings = 0;
  out.completion_lists.clear();
  BucketFiles files(view);
  for (const DictionaryToken& c : *prefix.completions) {
    auto list = dictionary_postings(dict, files, c);
    if (!list) return std::move(list).error();
    out.completion_lists.push_back(std::move(*list));
    postings += c.count;
  }
  out.slots.clear();
  out.marks.clear();
  if (lazy) lazy = mostly_holding(docs, out.completion_lists);
  if (lazy) {
    out.typed.assign(docs.size(), 0);
    out.first.assign(docs.size(), 0);
    out.holds.assign(docs.size(), kMarkUnknown);
    return {};
  }
  const bool few = postings * kFewPostingsRatio < docs.size();
  out.typed.clear();
  out.first.clear();
  if (!few) {
    out.typed.assign(docs.size(), 0);
    out.first.assign(docs.size(), 0);
    out.holds.assign(docs.size(), 0);
  }
  meet_completions(docs, out.completion_lists, [&](size_t l, size_t k, size_t j) {
    const WordMask here = positions.facts((*prefix.completions)[l], static_cast<uint32_t>(j)).exact;
    if (few) {
      out.marks.push_back({static_cast<uint32_t>(k), here});
    } else {
      mark(here, out.typed[k], out.first[k]);
      out.holds[k] = 1;
    }
  });
  for (const PostingsView& list : out.completion_lists) {
    if (list.damaged()) return Error(kShortRead);
  }
  if (few) {
    std::sort(out.marks.begin(), out.marks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, here] : out.marks) {
      if (out.slots.empty() || out.slots.back() != k) {
        out.slots.push_back(k);
        out.typed.push_back(0);
        out.first.push_back(0);
      }
      mark(here, out.typed.back(), out.first.back());
    }
  } else {
    // In place: a candidate's slot is never after its place.
    for (size_t k = 0; k < docs.size(); ++k) {
      if (!out.holds[k]) continue;
      out.typed[out.slots.size()] = out.typed[k];
      out.first[out.slots.size()] = out.first[k];
      out.slots.push_back(static_cast<uint32_t>(k));
    }
    out.typed.resize(out.slots.size());
    out.first.resize(out.slots.size());
  }
  if (!prefix.capped) return {};
  // Both in dictionary order: the range's tokens that were not expanded.
  size_t expanded = 0;
  const auto& kept = *prefix.completions;
  for (uint64_t i = prefix.range.first; i < prefix.range.second; ++i) {
    auto name = dict.name(i);
    if (!name) return std::move(name).error();
    if (expanded < kept.size() && kept[expanded].name == *name) {
      ++expanded;
      continue;
    }
    auto t = dict.token(i);
    if (!t) return std::move(t).error();
    for (uint32_t p = 0; p < t->count; ++p) {
      const uint32_t doc = dict.impact_at(*t, p);
      const auto at = std::lower_bound(docs.begin(), docs.end(), doc);
      if (at == docs.end() || *at != doc) continue;
      const auto k = static_cast<uint32_t>(at - docs.begin());
      const auto slot = std::lower_bound(out.slots.begin(), out.slots.end(), k);
      if (slot == out.slots.end() || *slot != k) continue;
      const auto s = static_cast<size_t>(slot - out.slots.begin());
      out.typed[s] = core_search::kAnyWord;
      out.first[s] = core_search::kAnyWord;
    }
  }
  return {};
}

// The initials of the normalised query's one-character words after its first: a text
// holding the whole query begins words with them, and the word masks cannot tell (they
// describe tokens only).
uint64_t one_character_initials(std::string_view normalized) {
  uint64_t bits = 0;
  bool first = true;
  core_search::for_each_word_run(normalized, [&](std::string_view run, size_t chars) {
    if (!first && chars == 1) {
      size_t pos = 0;
      bits |= word_initial_bit(core_search::next_scalar(run, pos));
    }
    first = false;
  });
  return bits;
}

}  // namespace

WholeCandidates& WholeCandidates::get() {
  thread_local WholeCandidates found;
  return found;
}

Result<void> WholeCandidates::intersect(const TokenDictionary& dict, IndexView& view,
                                        const std::vector<DictionaryToken>& whole) {
  lists.clear();
  for (const DictionaryToken& t : whole) {
    auto list = dictionary_postings(dict, view, t);
    if (!list) return std::move(list).error();
    lists.push_back(std::move(*list));
  }
  intersect_postings(std::span<const PostingsView>(lists), docs, at);
  for (const PostingsView& list : lists) {
    if (list.damaged()) return Error(kShortRead);
  }
  return {};
}

void WholeCandidates::trim() {
  lists.clear();
  completion_lists.clear();
  const auto drop = [](auto& v) { release_if_grown(v); };
  drop(docs);
  drop(at);
  drop(bounds);
  drop(lengths);
  drop(round);
  drop(by_bound);
  drop(keyed);
  drop(slots);
  drop(typed);
  drop(first);
  drop(holds);
  drop(marks);
  drop(lazy_round);
}

Result<std::optional<WordFactsOrder>> WordFactsOrder::make(
    const TokenDictionary& dict, const WordPositions& positions, IndexView& view,
    std::string_view query, const AutocompleteTerms& terms,
    const std::vector<DictionaryToken>& whole, WholeCandidates& found, const CompletionSet& prefix,
    const AdjacentWords* adjacent) {
  using Answer = std::optional<WordFactsOrder>;
  if (whole.empty() || whole.size() != terms.whole.size()) return Answer();
  const bool typing = terms.prefix.has_value();
  if (typing && (!prefix.completions ||
                 std::binary_search(terms.whole.begin(), terms.whole.end(), *terms.prefix))) {
    return Answer();
  }
  const std::vector<uint32_t>& docs = found.docs;
  if (found.at.size() != docs.size() * whole.size()) return Answer();
  if (!docs.empty() && docs.back() >= dict.doc_count()) return Error(kDictionaryMismatch);
  WordFactsOrder order(dict, positions, whole, found);
  // The query as the bound sees it: the prefix stands as a token of its own.
  order.query_ = std::make_unique<Query>(
      query,
      completed_tokens(terms, typing ? std::string_view(*terms.prefix) : std::string_view()));
  const core_search::TokenList& and_tokens = order.query_->prepared.and_tokens();
  // Keys and bounds lie between the whole length penalty and every bonus with every repeat.
  order.lowest_ = -static_cast<int32_t>(index_format::kPenaltyCapChars);
  const auto both_bonuses = static_cast<int64_t>(
      (core_search::kWholeQueryBonus + core_search::kInOrderBonus) * core_search::kLengthDivisor);
  const auto tokens = static_cast<int64_t>(and_tokens.size());
  const int64_t highest = both_bonuses + index_format::kRepeatKeyStep *
                                             static_cast<int64_t>(core_search::kRepetitionCap) *
                                             tokens;
  if (highest - order.lowest_ >= kMaxKeyRange) return Answer();
  // Per AND token, the whole token whose facts it reads; the prefix reads `typed`.
  order.source_.assign(and_tokens.size(), kTyped);
  for (size_t a = 0; a < and_tokens.size(); ++a) {
    const auto it = std::lower_bound(terms.whole.begin(), terms.whole.end(), and_tokens[a]);
    if (it != terms.whole.end() && *it == and_tokens[a])
      order.source_[a] = static_cast<size_t>(it - terms.whole.begin());
  }
  order.typing_ = typing;
  order.needed_ = one_character_initials(order.query_->prepared.normalized_query());
  if (adjacent) {
    order.needed_pairs_ = adjacent_words_needed(order.query_->prepared.normalized_query());
    if (order.needed_pairs_) order.adjacent_ = adjacent;
  }
  if (typing) {
    uint64_t postings = 0;
    for (const DictionaryToken& c : *prefix.completions) postings += c.count;
    order.lazy_ = !prefix.capped && prefix.completions->size() <= kLazyMostCompletions &&
                  postings >= kLazyPostingsRatio * docs.size();
    order.completions_ = prefix.completions;
    if (auto r = mark_prefix_words(dict, positions, view, docs, prefix, order.lazy_, found); !r)
      return std::move(r).error();
  }

  // Every candidate's bound from its document facts: no query token can repeat more often
  // than its most repeated token, and no text earns more than both bonuses (nor the
  // whole-query bonus when its initials or adjacent words rule that out).
  const size_t count = typing && !order.lazy_ ? found.slots.size() : docs.size();
  const size_t range = static_cast<size_t>(highest - order.lowest_) + 1;
  const auto in_order = static_cast<int64_t>(core_search::WordBound::kInOrderKey);
  const bool whole_told = order.needed_ || order.adjacent_;
  std::vector<uint32_t>& starts = found.round;
  starts.assign(range + 1, 0);
  std::vector<int32_t>& bounds = found.bounds;
  bounds.resize(count);
  found.lengths.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (i + kFactsAhead < count) {
      const uint32_t ahead = docs[order.place(i + kFactsAhead)];
      dict.prefetch_doc_info(ahead);
      if (order.needed_) dict.prefetch_doc_initials(ahead);
      if (order.adjacent_) order.adjacent_->prefetch(ahead);
    }
    const uint32_t info = dict.doc_info_at(docs[order.place(i)]);
    const int64_t repeats = std::min<int64_t>(doc_info_extra_repeats(info),
                                              static_cast<int64_t>(core_search::kRepetitionCap));
    const bool whole = !whole_told || order.whole_query_possible(docs[order.place(i)]);
    const int64_t penalty = core_search::WordBound::penalty_key(doc_info_chars(info));
    // Kept for the keys: their facts are not read twice.
    found.lengths[i] = static_cast<uint16_t>(penalty | (whole ? kWholeAllowed : 0));
    const auto bound =
        static_cast<int32_t>((whole ? both_bonuses : in_order) +
                             index_format::kRepeatKeyStep * repeats * tokens - penalty);
    bounds[i] = bound;
    ++starts[static_cast<size_t>(highest - bound) + 1];
  }
  // The candidates by bound, highest first, each bound's in their order.
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<uint32_t>& by_bound = found.by_bound;
  by_bound.resize(count);
  for (size_t i = 0; i < count; ++i)
    by_bound[starts[static_cast<size_t>(highest - bounds[i])]++] = static_cast<uint32_t>(i);
  order.bound_want_ = kFirstBoundRound;
  order.key_cutoff_ = static_cast<int32_t>(highest) + 1;
  order.key_counts_.assign(range, 0);
  order.key_want_ = kFirstRound;
  found.keyed.clear();
  // Keyed rounds may take every candidate: growing by doubling would copy them again.
  found.keyed.reserve(count);
  return Answer(std::move(order));
}

int32_t WordFactsOrder::bound_left() const {
  const WholeCandidates& f = *found_;
  return bound_at_ < f.by_bound.size() ? f.bounds[f.by_bound[bound_at_]] : lowest_ - 1;
}

void WordFactsOrder::mark_round(size_t begin, size_t end) {
  WholeCandidates& f = *found_;
  if (all_marked_) return;
  uint64_t postings = 0;
  for (const PostingsView& list : f.completion_lists) postings += list.size();
  if ((end - begin) * f.completion_lists.size() * kGallopCost >= postings) {
    // A round this large costs more galloping than meeting every posting once.
    constexpr uint8_t kMarkNow = 3;
    meet_completions(f.docs, f.completion_lists, [&](size_t l, size_t k, size_t j) {
      if (f.holds[k] != kMarkUnknown && f.holds[k] != kMarkNow) return;  // marked before
      mark(positions_->facts((*completions_)[l], static_cast<uint32_t>(j)).exact, f.typed[k],
           f.first[k]);
      f.holds[k] = kMarkNow;
    });
    for (uint8_t& h : f.holds) {
      if (h == kMarkNow) h = kMarkHolds;
      if (h == kMarkUnknown) h = kMarkLacks;
    }
    all_marked_ = true;
    return;
  }
  // In document order, each completion's postings are passed through once.
  std::vector<uint32_t>& round = f.lazy_round;
  round.assign(f.by_bound.begin() + static_cast<std::ptrdiff_t>(begin),
               f.by_bound.begin() + static_cast<std::ptrdiff_t>(end));
  if (round.empty()) return;
  std::sort(round.begin(), round.end());
  for (size_t l = 0; l < f.completion_lists.size(); ++l) {
    const PostingsView& list = f.completion_lists[l];
    const DictionaryToken& c = (*completions_)[l];
    const bool near = list.size() / round.size() <= kScanStep;
    size_t j = 0;
    for (const uint32_t i : round) {
      j = seek(list, j, f.docs[i], near);
      if (j == list.size()) break;
      if (list[j] != f.docs[i]) continue;
      mark(positions_->facts(c, static_cast<uint32_t>(j)).exact, f.typed[i], f.first[i]);
      f.holds[i] = kMarkHolds;
    }
  }
  for (const uint32_t i : round) {
    if (f.holds[i] == kMarkUnknown) f.holds[i] = kMarkLacks;
  }
}

Result<void> WordFactsOrder::key_next_bounds() {
  WholeCandidates& f = *found_;
  const size_t begin = bound_at_;
  bound_at_ = f.by_bound.size() - begin > bound_want_ ? begin + bound_want_ : f.by_bound.size();
  bound_want_ =
      bound_want_ > SIZE_MAX / kBoundRoundGrowth ? SIZE_MAX : bound_want_ * kBoundRoundGrowth;
  if (lazy_) {
    mark_round(begin, bound_at_);
    for (const PostingsView& list : f.completion_lists) {
      if (list.damaged()) return Error(kShortRead);
    }
  }

  const std::vector<uint32_t>& docs = f.docs;
  const size_t stride = whole_->size();
  std::vector<WordFacts> facts(source_.size());
  WordBoundMemo bonus(query_->bound, facts.size());
  bool into_round = false;
  for (size_t r = begin; r < bound_at_; ++r) {
    const size_t i = f.by_bound[r];
    // A document of the whole tokens that holds no completion is no candidate.
    if (lazy_ && f.holds[i] != kMarkHolds) continue;
    // The facts lie far apart: asking ahead overlaps their cache misses.
    if (r + kFactsAhead < bound_at_) {
      const size_t ahead = place(f.by_bound[r + kFactsAhead]);
      for (size_t w = 0; w < stride; ++w)
        positions_->prefetch((*whole_)[w], f.at[ahead * stride + w]);
    }
    facts_of(i, facts.data());
    const uint32_t doc = docs[place(i)];
    const int64_t bonuses = bonus(facts.data(), whole_query_allowed(i));
    const auto key = static_cast<int32_t>(bonuses - (f.lengths[i] & ~kWholeAllowed));
    const ImpactCandidate c{doc, key, static_cast<uint32_t>(i)};
    // Above the keys already taken out: straight to the candidates being handed out.
    if (key >= key_cutoff_) {
      round_.push_back(c);
      into_round = true;
    } else {
      f.keyed.push_back(c);
      ++key_counts_[static_cast<size_t>(key - lowest_)];
      ++keyed_left_;
    }
  }
  if (into_round) {
    round_.erase(round_.begin(), round_.begin() + static_cast<std::ptrdiff_t>(round_at_));
    round_at_ = 0;
    sort_by_key(round_);
  }
  return {};
}

void WordFactsOrder::take_next_keys() {
  // The keyed candidates of the highest keys below the last taken, at least `key_want_`
  // of them (or all that are left).
  const int32_t top = key_cutoff_;
  size_t taken = 0;
  while (key_cutoff_ > lowest_ && taken < key_want_) {
    --key_cutoff_;
    taken += key_counts_[static_cast<size_t>(key_cutoff_ - lowest_)];
  }
  keyed_left_ -= taken;
  // A walk that goes on past two rounds takes the rest at once.
  key_want_ = key_want_ < kSecondRound ? kSecondRound : SIZE_MAX;
  round_.clear();
  round_at_ = 0;
  for (const ImpactCandidate& c : found_->keyed) {
    if (c.key >= key_cutoff_ && c.key < top) round_.push_back(c);
  }
  // Highest key first, then in the order keyed.
  sort_by_key(round_);
}

void WordFactsOrder::facts_of(size_t i, WordFacts* facts) const {
  const size_t stride = whole_->size();
  const size_t k = place(i);
  for (size_t a = 0; a < source_.size(); ++a) {
    const size_t w = source_[a];
    // The prefix is the query's last word: only where a word begins with it matters for
    // the whole query, and only the first such word for the rest.
    facts[a] = w == kTyped ? WordFacts{found_->first[i], found_->typed[i]}
                           : positions_->facts((*whole_)[w], found_->at[k * stride + w]);
  }
}

bool WordFactsOrder::whole_query_allowed(size_t i) const {
  return (found_->lengths[i] & kWholeAllowed) != 0;
}

bool WordFactsOrder::whole_query_possible(uint32_t doc) const {
  // A text without the initials, or without the query's inner words side by side, cannot
  // hold the whole query.
  if (needed_ && (dict_->doc_initials(doc) & needed_) != needed_) return false;
  return !adjacent_ || adjacent_->admits(doc, needed_pairs_);
}

Result<bool> WordFactsOrder::next(ImpactCandidate& out) {
  for (;;) {
    const int32_t left = bound_left();
    if (round_at_ < round_.size()) {
      // A key goes out once no candidate left unkeyed can have a higher bound.
      if (left < lowest_ || round_[round_at_].key >= left) break;
      if (auto r = key_next_bounds(); !r) return std::move(r).error();
    } else if (keyed_left_ > 0) {
      take_next_keys();
    } else if (left >= lowest_) {
      if (auto r = key_next_bounds(); !r) return std::move(r).error();
    } else {
      return false;
    }
  }
  // The walk reads the facts of each candidate handed out, in no order of documents.
  if (round_at_ + kFactsAhead < round_.size()) {
    const uint32_t ahead = round_[round_at_ + kFactsAhead].doc;
    dict_->prefetch_doc_info(ahead);
    if (needed_) dict_->prefetch_doc_initials(ahead);
    if (adjacent_) adjacent_->prefetch(ahead);
  }
  out = round_[round_at_++];
  return true;
}

double WordFactsOrder::best_score(const ImpactCandidate& c, uint64_t chars) const {
  thread_local std::vector<WordFacts> facts;
  facts.resize(source_.size());
  facts_of(c.at, facts.data());
  const core_search::WordBound& bound = query_->bound;
  return whole_query_allowed(c.at) ? bound.best_score(facts.data(), chars)
                                   : bound.best_score_without_whole_query(facts.data(), chars);
}

}  // namespace mirta::search
