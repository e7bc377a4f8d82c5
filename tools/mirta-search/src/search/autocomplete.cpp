#include "search/autocomplete.h"

#include <algorithm>
#include <map>
#include <memory>

#include "base/scope_exit.h"
#include "core_search/prepared_scoring.h"
#include "core_search/scoring_constants.h"
#include "core_search/tokens.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "index_format/token_dictionary_format.h"
#include "search/autocomplete_bounds.h"
#include "search/completion_candidates.h"
#include "search/file_io.h"
#include "search/search_filters.h"

namespace mirta::search {
namespace {

using core_search::SearchBias;

// The most a score can gain besides the base and the repeats; with a bias, 3 for the
// radius plus at most 1 for closeness (1 / (1 + d / 1000) with d >= 0).
constexpr double kFixedBonuses = core_search::kWholeQueryBonus + core_search::kInOrderBonus;
constexpr double kBiasBonuses = 4;
constexpr double kPenaltyDivisor = core_search::kLengthDivisor;
// Covers rounding: the bound sums the same terms in another order. Scores stay far
// below 1e6, where double rounding errors are under 1e-9.
constexpr double kBoundMargin = 1e-9;
// Prepared scorers kept per request, one per completion, for queries up to this many tokens.
constexpr size_t kMaxScorers = 64;
constexpr size_t kSmallQueryTokens = 64;
// A text read costs about as much as walking this many completion list entries.
constexpr uint64_t kTextCheckRatio = 512;
// Below this many candidates their texts are read rather than bounded by word positions.
constexpr size_t kFewCandidates = 64;
// Texts read before a walk that may give up judges whether it can end early.
constexpr size_t kProbeReads = 256;

// Scoring per completion: candidates sharing a completion share the prepared query.
class CompletionScorers {
 public:
  CompletionScorers(std::string_view query, const AutocompleteTerms& terms)
      : query_(query), terms_(terms) {}

  core_search::CandidateScorer& for_completion(std::string_view completion) {
    auto it = scorers_.find(completion);
    if (it == scorers_.end()) {
      // Each entry copies the query's tokens: a huge query keeps one at a time.
      const size_t most = terms_.ordered.size() <= kSmallQueryTokens ? kMaxScorers : 1;
      if (scorers_.size() >= most) scorers_.clear();
      CompletedTokens tokens = completed_tokens(terms_, completion);
      auto entry = std::make_unique<Entry>(query_, std::move(tokens));
      it = scorers_.emplace(std::string(completion), std::move(entry)).first;
    }
    return it->second->scorer;
  }

 private:
  struct Entry {
    Entry(std::string_view query, CompletedTokens tokens)
        : prepared(query, std::move(tokens.and_tokens), std::move(tokens.ordered)),
          scorer(prepared) {}
    core_search::PreparedQuery prepared;
    core_search::CandidateScorer scorer;
  };
  std::string_view query_;
  const AutocompleteTerms& terms_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> scorers_;
};

// What the walk needs to know about a candidate's completions.
class PrefixMatcher {
 public:
  PrefixMatcher(std::string_view prefix, const std::vector<DictionaryToken>& kept, bool capped)
      : prefix_(prefix), capped_(capped) {
    if (capped_) {
      for (const auto& t : kept) kept_.push_back(t.name);
      std::sort(kept_.begin(), kept_.end());
    }
  }

  // The first token of the lowered text that starts with the prefix (empty if none),
  // and whether the text holds one of the expanded completions.
  std::string_view completion(std::string_view lowered, bool& expanded) const {
    std::string_view first;
    expanded = false;
    core_search::for_each_token_of_lowered(lowered, [&](std::string_view t) {
      if (!t.starts_with(prefix_)) return;
      if (first.empty()) first = t;
      if (!expanded) expanded = !capped_ || std::binary_search(kept_.begin(), kept_.end(), t);
    });
    return first;
  }

 private:
  std::string_view prefix_;
  bool capped_;
  std::vector<std::string_view> kept_;
};

// Initials signature bits that a text must hold to contain the whole query: the first
// characters of the query's words after the first (those begin words of the text too).
uint64_t later_word_initials(std::string_view query) {
  const std::string lowered = core_search::lowercase_full(query);
  uint64_t bits = 0;
  bool first = true;
  core_search::for_each_word_run(lowered, [&](std::string_view run, size_t) {
    size_t pos = 0;
    const char32_t initial = core_search::next_scalar(run, pos);
    if (!first) bits |= word_initial_bit(initial);
    first = false;
  });
  return bits;
}

// The most a candidate with impact key `key` for `and_tokens` tokens can score without a
// bias, summed in the scorer's order from terms no smaller than its own (every token
// repeated as often as the key allows), so never below its score.
double summed_bound(uint64_t and_tokens, bool whole_possible, int64_t key, uint32_t chars) {
  const int64_t penalty_chars = std::min<uint32_t>(chars, index_format::kPenaltyCapChars);
  const auto repeats = static_cast<size_t>(
      (key + penalty_chars) / (index_format::kRepeatKeyStep * static_cast<int64_t>(and_tokens)));
  double s = static_cast<double>(and_tokens);
  if (whole_possible) s += core_search::kWholeQueryBonus;
  s += core_search::kInOrderBonus;
  for (uint64_t i = 0; repeats > 0 && i < and_tokens; ++i)
    s += core_search::repetition_bonus(repeats + 1);
  s -= core_search::length_penalty(chars);
  return s;
}

// The documents of `candidates` that hold one of the completions: the candidates are
// marked in a bitmap over all documents, then the completion lists are walked
// (sequential reads, a few nanoseconds per entry where a text read costs microseconds).
Result<std::vector<uint32_t>> holding_completion(const TokenDictionary& dict,
                                                 const std::vector<uint32_t>& candidates,
                                                 const std::vector<DictionaryToken>& completions) {
  // Bounded by the dictionary's size: its document facts hold 4 bytes per document.
  thread_local std::vector<uint64_t> marks;
  const size_t words = static_cast<size_t>((dict.doc_count() + 63) / 64);
  if (marks.size() < words) marks.resize(words);
  // The marks outlive this call: a damaged dictionary's early return must not leave
  // bits that the next request on this thread, on any index, takes for candidates.
  size_t marked = 0;
  const ScopeExit clear_marks([&] {
    for (size_t i = 0; i < marked; ++i) marks[candidates[i] / 64] = 0;
  });
  for (const uint32_t doc : candidates) {
    if (doc >= dict.doc_count()) return Error(kDictionaryMismatch);
    marks[doc / 64] |= uint64_t{1} << (doc % 64);
    ++marked;
  }
  std::vector<uint32_t> out;
  for (const auto& t : completions) {
    for (uint32_t i = 0; i < t.count; ++i) {
      const uint32_t doc = dict.impact_at(t, i);
      if (doc >= dict.doc_count())
        return Error(std::string(kDictionaryCorrupt) + ": document number out of range");
      uint64_t& word = marks[doc / 64];
      const uint64_t bit = uint64_t{1} << (doc % 64);
      if (word & bit) {
        out.push_back(doc);
        word &= ~bit;  // each document once
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

double weakest_candidate_bound(uint64_t and_tokens, bool biased) {
  return static_cast<double>(and_tokens) + kFixedBonuses + (biased ? kBiasBonuses : 0) +
         kBoundMargin - core_search::kLengthPenaltyCap;
}

Result<std::optional<std::vector<RankedHit>>> autocomplete(
    const TokenDictionary& dict, IndexView& view, std::string_view query,
    const AutocompleteTerms& terms, const std::optional<SearchBias>& bias, size_t limit,
    const WholeQueryHints& hints, const SearchFilters* filters, const AttributeMask* mask,
    const WordPositions* positions, const AdjacentWords* adjacent) {
  if (filters && !filters->any()) filters = nullptr;
  if (!filters || (mask && !mask->active())) mask = nullptr;
  using Answer = std::optional<std::vector<RankedHit>>;
  std::vector<DictionaryToken> whole;
  for (const std::string& token : terms.whole) {
    auto found = dict.find(token);
    if (!found) return std::move(found).error();
    if (!*found) return Answer(std::vector<RankedHit>());  // a whole token no document holds
    auto t = dict.token(**found);
    if (!t) return std::move(t).error();
    whole.push_back(*t);
  }
  // Known candidates came from the bucket files, and the dictionary's facts order them
  // (or its impact lists stand for them): it must be the one built with those files.
  const bool known = hints.candidates && !terms.prefix;
  for (size_t i = 0; known && i < whole.size(); ++i) {
    if (auto r = check_dictionary_entry(dict, view, whole[i]); !r) return std::move(r).error();
  }
  std::vector<DictionaryToken> completions;
  std::pair<uint64_t, uint64_t> range{0, 0};
  bool capped = false;
  if (terms.prefix) {
    auto found = dict.prefix_range(*terms.prefix);
    if (!found) return std::move(found).error();
    range = *found;
    if (range.first == range.second) return Answer(std::vector<RankedHit>());
    capped = range.second - range.first > kMaxCompletions;
    auto chosen = choose_completions(dict, range.first, range.second);
    if (!chosen) return std::move(chosen).error();
    completions = std::move(*chosen);
  }
  const uint64_t and_tokens = whole.size() + (terms.prefix ? 1 : 0);

  // Candidates in walk order: lazily from the impact lists for a lone prefix, else the
  // whole-token intersection ordered by impact. `check_text`: whether a candidate must
  // still show a completion in its text.
  std::optional<ImpactMerge> merge;
  std::vector<ImpactCandidate> ordered;
  bool check_text = false;
  // With the word positions, the keys bound the bonuses too.
  WholeCandidates& found = WholeCandidates::get();
  const ScopeExit trim([&] { found.trim(); });
  std::optional<WordFactsOrder> facts;
  if (whole.empty() || (whole.size() == 1 && !terms.prefix)) {
    // One token: its impact lists are already in the order of its best possible score.
    auto started = ImpactMerge::start(dict, whole.empty() ? completions : whole, mask);
    if (!started) return std::move(started).error();
    merge.emplace(std::move(*started));
  } else {
    if (known) {
      found.docs.assign(hints.candidates->begin(), hints.candidates->end());
      found.at.clear();
    } else if (auto r = found.intersect(dict, view, whole); !r) {
      return std::move(r).error();
    }
    if (mask) keep_admitted(*mask, found.docs, found.at, whole.size());
    std::vector<uint32_t>& docs = found.docs;
    uint64_t completion_postings = 0;
    for (const auto& t : completions) completion_postings += t.count;
    // Walking the completion lists pays when the candidates are not few next to their
    // postings; otherwise each text read shows whether it holds one.
    const bool walk_completions = docs.size() * kTextCheckRatio >= completion_postings;
    if (positions && !known && walk_completions && docs.size() > kFewCandidates) {
      const CompletionSet typed{&completions, range, capped};
      auto made =
          WordFactsOrder::make(dict, *positions, view, query, terms, whole, found, typed, adjacent);
      if (!made) return std::move(made).error();
      facts = std::move(*made);
    }
    if (!facts) {
      if (terms.prefix && walk_completions) {
        auto holding = holding_completion(dict, docs, completions);
        if (!holding) return std::move(holding).error();
        docs = std::move(*holding);
      } else if (terms.prefix) {
        check_text = true;
      }
      auto by_impact = order_by_impact(dict, docs, and_tokens);
      if (!by_impact) return std::move(by_impact).error();
      ordered = std::move(*by_impact);
    }
  }
  auto files = SearchDocFiles::open(view);
  if (!files) return std::move(files).error();
  if (files->docs().size() != dict.docs_size() || files->text().size() != dict.text_size()) {
    return Error(kDictionaryMismatch);
  }
  // A known walk order lets the reads ahead start early, as a full scan does.
  std::vector<uint32_t> walk_docs;
  walk_docs.reserve(ordered.size());
  for (const ImpactCandidate& c : ordered) walk_docs.push_back(c.doc);
  const SearchDocPrefetcher prefetcher(*files, walk_docs);

  size_t next_ordered = 0;
  const auto next = [&](ImpactCandidate& c) -> Result<bool> {
    if (merge) return merge->next(c);
    if (facts) return facts->next(c);
    if (next_ordered == ordered.size()) return false;
    prefetcher.before(next_ordered);
    c = ordered[next_ordered++];
    return true;
  };

  // Best possible score of a candidate with impact key k: every bonus at its cap (unless
  // the key bounds them), its own repeats and length penalty (key / 180), in 1/180
  // points exactly.
  const double fixed = static_cast<double>(and_tokens) + (facts ? 0 : kFixedBonuses) +
                       (bias ? kBiasBonuses : 0) + kBoundMargin;
  const PrefixMatcher matcher(terms.prefix ? std::string_view(*terms.prefix) : std::string_view(),
                              completions, capped);
  CompletionScorers scorers(query, terms);
  const uint64_t needed_initials = later_word_initials(query);
  const uint64_t needed_pairs = adjacent ? adjacent_words_needed(core_search::normalize_token_gaps(
                                               core_search::lowercase_full(query)))
                                         : 0;
  TopHits top(limit);
  thread_local std::string text;
  thread_local std::string lowered;
  AttributeMask late_mask;
  uint64_t refused = 0;
  uint64_t next_try = kLateMaskAfter;
  // The lowest bound any candidate can have: no repeats, the whole length penalty.
  const double lowest_best = weakest_candidate_bound(and_tokens, bias.has_value());
  size_t reads = 0;
  ImpactCandidate c;
  for (;;) {
    auto more = next(c);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const double best = fixed + static_cast<double>(c.key) / kPenaltyDivisor;
    // Keys only fall from here on, so no later candidate can enter either.
    if (!top.admits(best, 0)) break;
    auto info = dict.doc_info(c.doc);
    if (!info) return std::move(info).error();
    const bool whole_possible =
        facts || ((dict.doc_initials(c.doc) & needed_initials) == needed_initials &&
                  (!needed_pairs || adjacent->admits(c.doc, needed_pairs)));
    if (!bias) {
      // Summed as the scorer sums, the bound decides ties with the last hit too: many
      // candidates share their key with it, and only a lower document number can enter.
      const double most =
          facts ? facts->best_score(c, doc_info_chars(*info))
                : summed_bound(and_tokens, whole_possible, c.key, doc_info_chars(*info));
      if (!top.admits(most, c.doc)) continue;
    } else if (!whole_possible && !top.admits(best - core_search::kWholeQueryBonus, 0)) {
      // Without the whole query in its text (its word initials rule that out) the
      // candidate cannot reach `best`. (The hits only get better, so it could not enter
      // later either.)
      continue;
    }
    // Top hits that even the weakest candidate could still enter mean reading on to the end.
    if (hints.give_up && reads == kProbeReads && top.admits(lowest_best, 0)) return Answer();
    // Documents the filters refuse are passed over on their record, unread: only the
    // few the walk reaches are checked, not every candidate up front.
    if (filters && refuses(*files, *filters, mask, c.doc)) {
      if (!mask && merge && ++refused == next_try) {
        next_try *= 2;
        late_mask.build(view, *filters, dict.docs_size(),
                        std::min(refused, merge->remaining()) * kRefusalCost, 1);
        if (late_mask.active()) {
          mask = &late_mask;
          merge->only(mask);
        }
      }
      continue;
    }
    ++reads;
    auto doc = read_search_doc(*files, c.doc, text);
    if (!doc) return std::move(doc).error();
    const uint64_t chars = core_search::count_scalars(text);
    if (std::min<uint64_t>(chars, kDictCharsMask) != doc_info_chars(*info))
      return Error(kDictionaryMismatch);
    std::string_view completion;
    if (terms.prefix) {
      core_search::lowercase_full_into(text, lowered);
      bool expanded = false;
      completion = matcher.completion(lowered, expanded);
      if (check_text && !expanded) continue;
      // A document listed under a completion whose text shows none: not this index's text.
      if (completion.empty()) return Error(kDictionaryMismatch);
    }
    const double score =
        scorers.for_completion(completion).score(text, doc->latitude, doc->longitude, bias);
    top.add(score, c.doc, *doc, text);
  }
  return Answer(std::move(top).take_sorted());
}

Result<std::optional<std::vector<RankedHit>>> autocomplete_in(
    IndexView& view, std::string_view query, const AutocompleteTerms& terms,
    const std::optional<SearchBias>& bias, size_t limit, const WholeQueryHints& hints,
    const SearchFilters* filters, const AttributeMask* mask) {
  using Answer = std::optional<std::vector<RankedHit>>;
  const std::string path = view.lexical_bucket_dir() + "/" + kTokenDictionaryFileName;
  if (!view.exists(path)) return Answer();
  auto mapped = view.file(path);
  if (!mapped) return std::move(mapped).error();
  auto dict = TokenDictionary::parse((*mapped)->bytes());
  if (!dict) return std::move(dict).error();
  AttributeMask own_mask;
  if (!mask && filters && filters->any()) {
    own_mask.build(view, *filters, dict->docs_size());
    mask = &own_mask;
  }
  // The word positions are optional: without them, or with a file that does not parse
  // or belong to this dictionary, the walk bounds the bonuses by their caps.
  std::shared_ptr<const MappedFile> pos_file;
  std::optional<WordPositions> positions;
  const std::string pos_path = view.lexical_bucket_dir() + "/" + kWordPositionsFileName;
  if (view.exists(pos_path)) {
    if (auto file = view.file(pos_path)) {
      if (auto parsed = WordPositions::parse((*file)->bytes(), *dict)) {
        pos_file = std::move(*file);
        positions.emplace(*parsed);
      }
    }
  }
  const LoadedAdjacentWords adjacent = LoadedAdjacentWords::load(view, *dict);
  auto ranked = autocomplete(*dict, view, query, terms, bias, limit, hints, filters, mask,
                             positions ? &*positions : nullptr, adjacent.get());
  if ((*mapped)->damaged() || (pos_file && pos_file->damaged()) || adjacent.damaged())
    return Error(kShortRead);
  return ranked;
}

}  // namespace mirta::search
