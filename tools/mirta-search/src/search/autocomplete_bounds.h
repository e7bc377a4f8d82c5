// The candidates of an autocomplete query with whole tokens, each keyed by a bound on its
// score taken from the word positions instead of its text: whether the whole query and
// the in-order match can occur among its words, and how often each query token can
// repeat. The word being typed stands for every completion of it: a text word begins
// with it exactly when the word is one of its completions. Most candidates of a
// frequent word cannot earn the whole-query bonus, and this lets the walk stop before
// reading them. One request, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/prepared_scoring.h"
#include "core_search/word_positions.h"
#include "data/mapped_index_files.h"
#include "search/adjacent_words.h"
#include "search/autocomplete_terms.h"
#include "search/completion_candidates.h"
#include "search/lexical_bucket.h"
#include "search/token_dictionary.h"
#include "search/word_positions.h"

namespace mirta::search {

// The documents holding every whole token of a query, ascending, and where each stands
// in each token's postings (`at[k * lists + i]` for docs[k] in the list of token i). The
// lists stay where they lie in the bucket files. A buffer per thread.
struct WholeCandidates {
  std::vector<PostingsView> lists;
  std::vector<uint32_t> docs;
  std::vector<uint32_t> at;
  // For WordFactsOrder: with a prefix, the places in `docs` of the candidates that hold
  // an expanded completion, and for each the words that begin with the prefix and where
  // the first of them stands (met lazily: per place in `docs`, `holds` telling whether it
  // was looked up yet and holds one); a bound per candidate from its document facts alone,
  // and its length penalty; the candidates by that bound, highest first; those keyed;
  // scratch.
  std::vector<uint32_t> slots;
  std::vector<core_search::WordMask> typed;
  std::vector<core_search::WordMask> first;
  std::vector<int32_t> bounds;
  std::vector<uint16_t> lengths;
  std::vector<uint32_t> round;
  std::vector<uint32_t> by_bound;
  std::vector<ImpactCandidate> keyed;
  std::vector<uint8_t> holds;
  std::vector<std::pair<uint32_t, core_search::WordMask>> marks;
  // Completion lists met lazily, and the candidates of one round of keying.
  std::vector<PostingsView> completion_lists;
  std::vector<uint32_t> lazy_round;

  static WholeCandidates& get();
  // Errors: the dictionary's mismatch texts, "failed to fill whole buffer".
  Result<void> intersect(const TokenDictionary& dict, IndexView& view,
                         const std::vector<DictionaryToken>& whole);
  // Lets the bucket files go and drops the capacity of a large request. After the last
  // use of a WordFactsOrder over them.
  void trim();
};

// What the candidates hold besides the whole tokens (`whole`, in the order of
// terms.whole; `found` their intersection, admitted by the filters): with a prefix, one
// of `completions`, the expanded ones of `range` (the prefix's whole
// dictionary range; `capped` when it holds more).
struct CompletionSet {
  const std::vector<DictionaryToken>* completions = nullptr;
  std::pair<uint64_t, uint64_t> range{0, 0};
  bool capped = false;
};

// The candidates, highest key first, handed out as the walk asks for them. A key is the
// most the candidate can score above the AND token count (whole tokens plus the prefix)
// without a bias, in 1/180 points: bonuses and repeats minus its length penalty, from its
// word positions. Working that out (and finding which completion each candidate holds)
// costs much of a frequent word's keystroke, so it is done lazily: every candidate first
// gets a bound from its document facts alone (both bonuses, its most repeated token's
// repeats for every token, its length), and the candidates are keyed in rounds of the
// highest bounds left; a key is handed out once no candidate left unkeyed can have a
// higher bound. The highest keys are taken by counting, not by sorting every candidate.
// Reads `found` (its buffers hold the rounds), which must outlive it.
class WordFactsOrder {
 public:
  // nullopt when the facts cannot describe the query (a prefix that is also one of its
  // whole tokens). `adjacent`, when given, belongs to the dictionary's index files. Errors: the
  // dictionary's mismatch and corrupt texts, "failed to fill whole buffer".
  static Result<std::optional<WordFactsOrder>> make(
      const TokenDictionary& dict, const WordPositions& positions, IndexView& view,
      std::string_view query, const AutocompleteTerms& terms,
      const std::vector<DictionaryToken>& whole, WholeCandidates& found,
      const CompletionSet& prefix, const AdjacentWords* adjacent = nullptr);

  // The next candidate (`at` is its number here); false at the end. Errors: as make's.
  Result<bool> next(ImpactCandidate& out);
  // The most one of them can score without a bias, summed as the scorer sums: never
  // below its score, so exact enough to pass over a candidate that could at best tie
  // the last hit from behind.
  double best_score(const ImpactCandidate& c, uint64_t chars) const;

 private:
  struct Query {
    Query(std::string_view query, CompletedTokens tokens)
        : prepared(query, std::move(tokens.and_tokens), std::move(tokens.ordered)),
          bound(prepared) {}
    core_search::PreparedQuery prepared;
    core_search::WordBound bound;
  };
  WordFactsOrder(const TokenDictionary& dict, const WordPositions& positions,
                 const std::vector<DictionaryToken>& whole, WholeCandidates& found)
      : dict_(&dict), positions_(&positions), whole_(&whole), found_(&found) {}
  // Candidate i's place in found_->docs.
  size_t place(size_t i) const { return typing_ && !lazy_ ? found_->slots[i] : i; }
  // Keys the candidates of the highest bounds left, at least `bound_want_` of them.
  // Errors: "failed to fill whole buffer".
  Result<void> key_next_bounds();
  // Finds which of the candidates found_->by_bound[begin, end) hold a completion and where
  // its words stand (when the completions are met lazily).
  void mark_round(size_t begin, size_t end);
  // Fills round_ with the keyed candidates of the highest keys not yet in it.
  void take_next_keys();
  // The highest bound of a candidate not yet keyed (below `lowest_`: none).
  int32_t bound_left() const;
  // The facts of candidate i, one per AND token.
  void facts_of(size_t i, core_search::WordFacts* facts) const;
  // Whether candidate i's document facts leave the whole query possible (once bounded).
  bool whole_query_allowed(size_t i) const;
  // Whether the word initials and adjacent words of `doc` leave the whole query possible.
  bool whole_query_possible(uint32_t doc) const;

  const TokenDictionary* dict_;
  const WordPositions* positions_;
  const std::vector<DictionaryToken>* whole_;
  WholeCandidates* found_;
  std::unique_ptr<Query> query_;
  std::vector<size_t> source_;  // per AND token, the whole token it is (or the prefix)
  bool typing_ = false;
  // The candidates are every document of the whole tokens: which hold a completion is
  // found only for those keyed (their completions' postings far outnumber them).
  bool lazy_ = false;
  bool all_marked_ = false;
  const std::vector<DictionaryToken>* completions_ = nullptr;
  uint64_t needed_ = 0;                      // initials the whole query needs that no mask tells
  const AdjacentWords* adjacent_ = nullptr;  // with the bits the whole query needs there
  uint64_t needed_pairs_ = 0;
  int32_t lowest_ = 0;   // of keys and bounds
  size_t bound_at_ = 0;  // candidates of found_->by_bound keyed so far
  size_t bound_want_ = 0;
  // Keys from here up have gone to round_ (the others wait in found_->keyed); keyed
  // candidates per key below, from `lowest_`.
  int32_t key_cutoff_ = 0;
  std::vector<uint32_t> key_counts_;
  size_t keyed_left_ = 0;  // keyed candidates below key_cutoff_
  size_t key_want_ = 0;
  std::vector<ImpactCandidate> round_;  // highest key first
  size_t round_at_ = 0;
};

}  // namespace mirta::search
