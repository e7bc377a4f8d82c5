#include "core_search/word_positions.h"

#include <bit>

#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::core_search {
namespace {

constexpr WordMask kTopBit = WordMask{1} << kLastWordBit;
// More than any repetition bonus counts: a mask at the top bit may stand for many words.
constexpr size_t kManyOccurrences = kRepetitionCap + 1;

WordMask bit_of(size_t word) {
  return static_cast<WordMask>(WordMask{1} << (word < kLastWordBit ? word : kLastWordBit));
}

// Positions after `word` (the top bit stays reachable from itself: it stands for many).
WordMask after(unsigned word) {
  if (word >= kLastWordBit) return kTopBit;
  return static_cast<WordMask>(~((2u << word) - 1));
}

// Every position one word later; the top bit keeps standing for itself.
WordMask next_words(WordMask m) { return static_cast<WordMask>((m << 1) | (m & kTopBit)); }

}  // namespace

void word_facts(std::string_view lowered, std::span<const std::string_view> tokens,
                std::vector<WordFacts>& out) {
  out.assign(tokens.size(), WordFacts{});
  size_t word = 0;
  for_each_word_run(lowered, [&](std::string_view run, size_t) {
    const WordMask bit = bit_of(word++);
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::string_view t = tokens[i];
      if (run == t) out[i].exact |= bit;
      if (run.starts_with(t) || run.ends_with(t)) out[i].affix |= bit;
    }
  });
}

size_t occurrences_bound(WordMask mask) {
  if (mask & kTopBit) return kManyOccurrences;
  // Most tokens stand once; a bit loop spares the library call a portable popcount is.
  size_t n = 0;
  for (; mask != 0 && n < kManyOccurrences; mask &= static_cast<WordMask>(mask - 1)) ++n;
  return n;
}

WordBound::WordBound(const PreparedQuery& query) : query_(query) {
  const TokenList& and_tokens = query.and_tokens();
  const auto index_of = [&](std::string_view word) {
    for (size_t i = 0; i < and_tokens.size(); ++i) {
      if (and_tokens[i] == word) return static_cast<int>(i);
    }
    return kAnyToken;
  };
  const std::string& normalized = query.normalized_query();
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    // A word that is no AND token (one character) is matched by any word.
    query_words_.push_back(index_of(std::string_view(normalized).substr(start, end - start)));
    start = end + 1;
  }
  for (const std::string& t : query.ordered_tokens()) {
    const int i = index_of(t);
    if (i == kAnyToken) ordered_known_ = false;
    ordered_.push_back(i);
  }
}

bool WordBound::whole_query_possible(const WordFacts* facts) const {
  if (query_words_.empty()) return false;
  // A single word occurs in every candidate, which holds it as a token.
  if (query_words_.size() == 1) return true;
  // Where a run of words holding the query's words so far may end: its first word ends
  // with the first query word, the middle ones are the middle words, its last word begins
  // with the last query word.
  const size_t last = query_words_.size() - 1;
  WordMask runs = 0;
  for (size_t i = 0; i <= last; ++i) {
    const int t = query_words_[i];
    const bool edge = i == 0 || i == last;
    const WordMask here = t == kAnyToken ? kAnyWord : edge ? facts[t].affix : facts[t].exact;
    runs = i == 0 ? here : static_cast<WordMask>(next_words(runs) & here);
    if (runs == 0) return false;
  }
  return true;
}

bool WordBound::in_order_possible(const WordFacts* facts) const {
  if (ordered_.empty()) return false;
  if (!ordered_known_) return true;
  // The greedy match of the scorer, on the earliest word each token may stand at: never
  // later than where the real match stands, so it fails only when the real one does.
  WordMask allowed = kAnyWord;
  for (const int t : ordered_) {
    const WordMask here = static_cast<WordMask>(facts[t].exact & allowed);
    if (here == 0) return false;
    allowed = after(static_cast<unsigned>(std::countr_zero(here)));
  }
  return true;
}

double WordBound::best_score(const WordFacts* facts, uint64_t chars) const {
  return best_score(facts, chars, true);
}

double WordBound::best_score_without_whole_query(const WordFacts* facts, uint64_t chars) const {
  return best_score(facts, chars, false);
}

double WordBound::best_score(const WordFacts* facts, uint64_t chars, bool whole_query) const {
  const TokenList& and_tokens = query_.and_tokens();
  double s = static_cast<double>(and_tokens.size());
  if (whole_query && whole_query_possible(facts)) s += kWholeQueryBonus;
  if (in_order_possible(facts)) s += kInOrderBonus;
  for (size_t i = 0; i < and_tokens.size(); ++i) {
    const size_t c = occurrences_bound(facts[i].exact);
    if (c >= 2) s += repetition_bonus(c);
  }
  s -= length_penalty(chars);
  return s;
}

int64_t WordBound::bonus_key(const WordFacts* facts) const { return bonus_key(facts, true); }

int64_t WordBound::bonus_key_without_whole_query(const WordFacts* facts) const {
  return bonus_key(facts, false);
}

int64_t WordBound::bonus_key(const WordFacts* facts, bool whole_query) const {
  // In 1/180 points: one repeat is 63.
  constexpr int64_t kRepeatKey = 63;
  int64_t key = 0;
  if (whole_query && whole_query_possible(facts)) key += kWholeQueryKey;
  if (in_order_possible(facts)) key += kInOrderKey;
  for (size_t i = 0; i < query_.and_tokens().size(); ++i) {
    const size_t c = occurrences_bound(facts[i].exact);
    if (c >= 2) key += kRepeatKey * static_cast<int64_t>(std::min(c - 1, kRepetitionCap));
  }
  return key;
}

int64_t WordBound::best_key(const WordFacts* facts, uint64_t chars) const {
  return bonus_key(facts) - penalty_key(chars);
}

}  // namespace mirta::core_search
