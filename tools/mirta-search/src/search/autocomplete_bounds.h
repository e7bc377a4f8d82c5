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
  // the first of them stands; a key per candidate; scratch.
  std::vector<uint32_t> slots;
  std::vector<core_search::WordMask> typed;
  std::vector<core_search::WordMask> first;
  std::vector<int32_t> keys;
  std::vector<uint8_t> holds;
  std::vector<std::pair<uint32_t, core_search::WordMask>> marks;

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

// The candidates, highest key first, then ascending document number, handed out as the
// walk asks for them: each round takes the highest keys left by counting, not by
// sorting every candidate. A key is the most the candidate can score above the AND token
// count (whole tokens plus the prefix) without a bias, in 1/180 points: bonuses and
// repeats minus its length penalty. Reads `found` (its buffers hold the keys), which
// must outlive it.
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

  // The next candidate (`at` is its number here); false at the end.
  bool next(ImpactCandidate& out);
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
                 const std::vector<DictionaryToken>& whole, const WholeCandidates& found)
      : dict_(&dict), positions_(&positions), whole_(&whole), found_(&found) {}
  // Candidate i's place in found_->docs.
  size_t place(size_t i) const { return typing_ ? found_->slots[i] : i; }
  // The facts of candidate i, one per AND token.
  void facts_of(size_t i, core_search::WordFacts* facts) const;
  // Whether candidate i's word initials leave the whole query possible.
  bool whole_query_allowed(size_t i) const;

  const TokenDictionary* dict_;
  const WordPositions* positions_;
  const std::vector<DictionaryToken>* whole_;
  const WholeCandidates* found_;
  std::unique_ptr<Query> query_;
  std::vector<size_t> source_;  // per AND token, the whole token it is (or the prefix)
  bool typing_ = false;
  uint64_t needed_ = 0;                      // initials the whole query needs that no mask tells
  const AdjacentWords* adjacent_ = nullptr;  // with the bits the whole query needs there
  uint64_t needed_pairs_ = 0;
  int32_t lowest_ = 0;
  int32_t cutoff_ = 0;            // keys from here up have been handed out
  std::vector<uint32_t> counts_;  // candidates per key, from `lowest_`
  size_t want_ = 0;               // candidates the next round takes at least
  std::vector<ImpactCandidate> round_;
  size_t round_at_ = 0;
};

}  // namespace mirta::search
