// The candidate side of autocomplete: reading a whole token's postings through the
// dictionary, choosing the completions of a prefix, and producing candidates in the
// order of their best possible score, so the ranking can stop at the first one that
// cannot reach the current top hits. One request, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "data/mapped_index_files.h"
#include "search/attribute_mask.h"
#include "search/lexical_bucket.h"
#include "search/token_dictionary.h"

namespace mirta::search {

// The most completions a prefix expands to. Each expanded one costs a heap entry and a
// few dictionary pages on every keystroke (well under a microsecond), and a two-letter
// prefix completes to thousands of tokens over a large index, most of them rare. 1024
// keeps every completion of nearly all prefixes of 3 or more characters and of
// postcode-like digit pairs (about a thousand each), at a few hundred microseconds for
// the largest. A document whose tokens with the prefix are all outside the expanded ones
// is no candidate: it appears once the typed prefix narrows its completions.
inline constexpr size_t kMaxCompletions = 1024;

// Reads a token's ascending document numbers from its bucket file at the offset the
// dictionary gives, checking that the file and the entry are the ones it was built with.
Result<void> read_dictionary_postings(const TokenDictionary& dict, IndexView& view,
                                      const DictionaryToken& token, std::vector<uint32_t>& out);
// The bucket files one request has looked at, each looked up once: many completions
// share a few of them.
class BucketFiles {
 public:
  explicit BucketFiles(IndexView& view) : view_(view) {}
  Result<std::shared_ptr<const MappedFile>> bin(uint32_t bucket);

 private:
  IndexView& view_;
  std::vector<std::shared_ptr<const MappedFile>> bins_;
};

// The same postings where they lie in the bucket file (check damaged() once read).
Result<PostingsView> dictionary_postings(const TokenDictionary& dict, BucketFiles& files,
                                         const DictionaryToken& token);
Result<PostingsView> dictionary_postings(const TokenDictionary& dict, IndexView& view,
                                         const DictionaryToken& token);
// The same check without reading: for postings the caller already has from the bucket file.
Result<void> check_dictionary_entry(const TokenDictionary& dict, IndexView& view,
                                    const DictionaryToken& token);

// The completions of a prefix ([first, last) of the dictionary); beyond
// kMaxCompletions the ones with the longest posting lists, earlier tokens on ties.
// Returned in dictionary order.
Result<std::vector<DictionaryToken>> choose_completions(const TokenDictionary& dict, uint64_t first,
                                                        uint64_t last);

// One candidate with the sort key of its best possible score (impact_key).
struct ImpactCandidate {
  uint32_t doc = 0;
  int64_t key = 0;
  // Where facts kept about the candidate stand, for orders that keep them.
  uint32_t at = 0;
};

// The union of the completions' impact lists (or one whole token's list), highest key
// first, then ascending document number, each document once. The key bounds a
// one-token query's score: the repeats are those of the token's two-character class,
// the same for every completion of one prefix, so a document has one key in all lists.
// Lazy: a request usually stops after a few. With an active mask `only`, the documents
// it refuses are left out before their keys are read.
class ImpactMerge {
 public:
  static Result<ImpactMerge> start(const TokenDictionary& dict, std::vector<DictionaryToken> lists,
                                   const AttributeMask* only = nullptr);
  // False at the end.
  Result<bool> next(ImpactCandidate& out);
  // From now on, leaves out what the active mask `only` refuses (null: nothing).
  void only(const AttributeMask* only) { only_ = only && only->active() ? only : nullptr; }
  // The entries of the lists not yet passed, an upper bound of the candidates to come.
  uint64_t remaining() const;

 private:
  struct Head {
    int64_t key;
    uint32_t doc;
    uint32_t list;
    uint32_t pos;
  };
  ImpactMerge(const TokenDictionary& dict, std::vector<DictionaryToken> lists,
              const AttributeMask* only)
      : dict_(&dict), lists_(std::move(lists)), only_(only && only->active() ? only : nullptr) {}
  Result<void> push(uint32_t list, uint32_t pos);

  const TokenDictionary* dict_;
  std::vector<DictionaryToken> lists_;
  const AttributeMask* only_;
  std::vector<Head> heap_;
  bool any_ = false;
  uint32_t last_doc_ = 0;
};

// Orders `keyed` by key, highest first, keeping its order within a key.
void sort_by_key(std::vector<ImpactCandidate>& keyed);

// Orders `docs` by impact key for `and_tokens` query tokens, highest first, then
// ascending document number (for `docs` given ascending).
Result<std::vector<ImpactCandidate>> order_by_impact(const TokenDictionary& dict,
                                                     const std::vector<uint32_t>& docs,
                                                     uint64_t and_tokens);

}  // namespace mirta::search
