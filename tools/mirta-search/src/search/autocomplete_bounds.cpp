#include "search/autocomplete_bounds.h"

#include <algorithm>
#include <bit>

#include "base/scope_exit.h"
#include "core_search/prepared_scoring.h"
#include "core_search/unicode_text.h"
#include "core_search/word_positions.h"
#include "core_search/word_runs.h"
#include "search/candidates.h"
#include "search/file_io.h"
#include "search/word_bound_memo.h"

namespace mirta::search {
namespace {

using core_search::WordFacts;
using core_search::WordMask;

// Candidates ahead whose document facts are asked for while one is keyed.
constexpr size_t kFactsAhead = 16;
// A list this many times shorter than the candidates finds its documents among them by
// binary search rather than by walking both.
constexpr size_t kSearchRatio = 32;
// Buffers kept by a worker thread between requests stay below this many entries.
constexpr size_t kRetainedEntries = size_t{1} << 22;

struct Buffers {
  std::vector<WordMask> typed;  // per candidate, the words that begin with the prefix
  std::vector<WordMask> first;  // per candidate, where its first word with the prefix stands
  std::vector<uint8_t> holds;   // per candidate, whether it holds an expanded completion

  static Buffers& get() {
    thread_local Buffers buffers;
    return buffers;
  }
  void trim() {
    if (typed.capacity() > kRetainedEntries) std::vector<WordMask>().swap(typed);
    if (first.capacity() > kRetainedEntries) std::vector<WordMask>().swap(first);
    if (holds.capacity() > kRetainedEntries) std::vector<uint8_t>().swap(holds);
  }
};

// The first position at or after `from` whose value is not below `value`.
size_t lower_bound_in(const PostingsView& list, size_t from, uint32_t value) {
  size_t count = list.size() - from;
  while (count > 0) {
    const size_t half = count / 2;
    if (list[from + half] < value) {
      from += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return from;
}

// Calls found(k, j) for every document that is docs[k] and list[j]; both ascending. The
// shorter side looks its values up in the longer when one is far shorter.
template <class Found>
void for_each_common(const std::vector<uint32_t>& docs, const PostingsView& list, Found found) {
  const size_t n = list.size();
  if (n * kSearchRatio < docs.size()) {
    auto from = docs.begin();
    for (size_t j = 0; j < n && from != docs.end(); ++j) {
      const uint32_t doc = list[j];
      from = std::lower_bound(from, docs.end(), doc);
      if (from != docs.end() && *from == doc) found(static_cast<size_t>(from - docs.begin()), j);
    }
    return;
  }
  if (docs.size() * kSearchRatio < n) {
    size_t j = 0;
    for (size_t k = 0; k < docs.size() && j < n; ++k) {
      j = lower_bound_in(list, j, docs[k]);
      if (j < n && list[j] == docs[k]) found(k, j);
    }
    return;
  }
  size_t k = 0;
  size_t j = 0;
  while (k < docs.size() && j < n) {
    const uint32_t a = docs[k];
    const uint32_t b = list[j];
    if (a == b) found(k, j);
    k += a <= b;
    j += b <= a;
  }
}

// Marks in `typed` the words of the candidates that begin with the prefix: exactly where
// the expanded completions stand; a candidate that also holds a completion left out by
// the cap may have such a word anywhere. In `first`, where the completion the candidate
// is scored with (its first word with the prefix) stands, as far as the masks tell.
// `holds`: the candidates with an expanded completion.
Result<void> mark_prefix_words(const TokenDictionary& dict, const WordPositions& positions,
                               IndexView& view, const std::vector<uint32_t>& docs,
                               const CompletionSet& prefix, Buffers& out) {
  out.typed.assign(docs.size(), 0);
  out.first.assign(docs.size(), 0);
  out.holds.assign(docs.size(), 0);
  for (const DictionaryToken& c : *prefix.completions) {
    auto list = dictionary_postings(dict, view, c);
    if (!list) return std::move(list).error();
    for_each_common(docs, *list, [&](size_t k, size_t j) {
      const WordMask here = positions.facts(c, static_cast<uint32_t>(j)).exact;
      out.typed[k] |= here;
      out.holds[k] = 1;
      // Lowest bits first; two completions that share the lowest bit (the one standing
      // for every later word) may either be the first.
      WordMask& first = out.first[k];
      const int low = std::countr_zero(here);
      const int first_low = std::countr_zero(first);
      if (low < first_low) first = here;
      if (low == first_low) first |= here;
    });
    if (list->damaged()) return Error(kShortRead);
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
      const auto it = std::lower_bound(docs.begin(), docs.end(), doc);
      if (it == docs.end() || *it != doc) continue;
      const auto k = static_cast<size_t>(it - docs.begin());
      out.typed[k] = core_search::kAnyWord;
      out.first[k] = core_search::kAnyWord;
    }
  }
  return {};
}

// The initials of the normalised query's one-character words after its first: a text
// holding the whole query begins words with them, and the word masks cannot tell (they
// describe tokens only). Zero when the query's first and last words are both of one
// character, so that no mask rules the whole query out (see below).
uint64_t one_character_initials(std::string_view normalized) {
  uint64_t bits = 0;
  size_t words = 0;
  bool edge_token = false;
  size_t last_chars = 0;
  core_search::for_each_word_run(normalized, [&](std::string_view run, size_t chars) {
    if (words == 0) edge_token = chars >= 2;
    if (words > 0 && chars == 1) {
      size_t pos = 0;
      bits |= word_initial_bit(core_search::next_scalar(run, pos));
    }
    last_chars = chars;
    ++words;
  });
  return edge_token || last_chars >= 2 ? bits : 0;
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
  if (docs.capacity() > kRetainedEntries) std::vector<uint32_t>().swap(docs);
  if (at.capacity() > kRetainedEntries) std::vector<uint32_t>().swap(at);
}

Result<std::optional<WordFactsOrder>> WordFactsOrder::make(
    const TokenDictionary& dict, const WordPositions& positions, IndexView& view,
    std::string_view query, const AutocompleteTerms& terms,
    const std::vector<DictionaryToken>& whole, const WholeCandidates& found,
    const CompletionSet& prefix) {
  using Answer = std::optional<WordFactsOrder>;
  if (whole.empty() || whole.size() != terms.whole.size()) return Answer();
  const bool typing = terms.prefix.has_value();
  if (typing && (!prefix.completions ||
                 std::binary_search(terms.whole.begin(), terms.whole.end(), *terms.prefix))) {
    return Answer();
  }
  WordFactsOrder order;
  // The query as the bound sees it: the prefix stands as a token of its own.
  order.query_ = std::make_unique<Query>(
      query,
      completed_tokens(terms, typing ? std::string_view(*terms.prefix) : std::string_view()));
  const core_search::TokenList& and_tokens = order.query_->prepared.and_tokens();
  // Per AND token, the whole token whose facts it reads; the prefix reads `typed`.
  constexpr size_t kTyped = SIZE_MAX;
  std::vector<size_t> source(and_tokens.size(), kTyped);
  for (size_t a = 0; a < and_tokens.size(); ++a) {
    const auto it = std::lower_bound(terms.whole.begin(), terms.whole.end(), and_tokens[a]);
    if (it != terms.whole.end() && *it == and_tokens[a])
      source[a] = static_cast<size_t>(it - terms.whole.begin());
  }

  Buffers& buffers = Buffers::get();
  const ScopeExit trim([&] { buffers.trim(); });
  const std::vector<uint32_t>& docs = found.docs;
  if (found.at.size() != docs.size() * whole.size()) return Answer();
  if (!docs.empty() && docs.back() >= dict.doc_count()) return Error(kDictionaryMismatch);
  if (typing) {
    if (auto r = mark_prefix_words(dict, positions, view, docs, prefix, buffers); !r)
      return std::move(r).error();
  }

  const size_t tokens = and_tokens.size();
  const uint64_t needed = one_character_initials(order.query_->prepared.normalized_query());
  std::vector<ImpactCandidate>& keyed = order.candidates_;
  keyed.reserve(docs.size());
  order.facts_.resize(docs.size() * tokens);
  WordBoundMemo bonus(order.query_->bound, tokens);
  const size_t stride = whole.size();
  for (size_t k = 0; k < docs.size(); ++k) {
    if (typing && !buffers.holds[k]) continue;
    // The facts lie far apart: asking ahead overlaps their cache misses.
    if (k + kFactsAhead < docs.size()) dict.prefetch_doc_info(docs[k + kFactsAhead]);
    const uint32_t at = static_cast<uint32_t>(keyed.size());
    WordFacts* facts = &order.facts_[at * tokens];
    for (size_t a = 0; a < tokens; ++a) {
      const size_t w = source[a];
      // The prefix is the query's last word: only where a word begins with it matters
      // for the whole query, and only the first such word for the rest.
      facts[a] = w == kTyped ? WordFacts{buffers.first[k], buffers.typed[k]}
                             : positions.facts(whole[w], found.at[k * stride + w]);
    }
    // A text without the initials cannot hold the whole query; with no edge of the
    // query's words able to match, neither can the masks (the query's first or last
    // word is a token: its edge mask is empty now).
    if (needed && (dict.doc_initials(docs[k]) & needed) != needed) {
      for (size_t a = 0; a < tokens; ++a) facts[a].affix = 0;
    }
    const uint32_t chars = doc_info_chars(dict.doc_info_at(docs[k]));
    const int64_t key = bonus(facts) - core_search::WordBound::penalty_key(chars);
    keyed.push_back({docs[k], key, at});
  }
  sort_by_key(keyed);
  return Answer(std::move(order));
}

double WordFactsOrder::best_score(const ImpactCandidate& c, uint64_t chars) const {
  const size_t tokens = query_->prepared.and_tokens().size();
  return query_->bound.best_score(&facts_[size_t{c.at} * tokens], chars);
}

}  // namespace mirta::search
