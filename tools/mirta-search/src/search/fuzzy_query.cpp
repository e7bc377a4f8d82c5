/*
 * Finds, for each whole query token without postings, a dictionary token near it whose postings
 * still meet those of the other tokens, then rewrites the typed query with the replacements.
 * mend_query drives the steps in order: open_dictionary maps and parses the dictionary,
 * correct_tokens picks replacements greedily in token order (each accepted one joins the lists
 * that later candidates must meet), and corrected_text splices them into the typed text. The
 * parsed dictionary points into the mapping, so the two are kept together, and a mapping found
 * damaged afterwards turns any result into kShortRead.
 */
#include "search/fuzzy_query.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/typo_lookup.h"

namespace mirta::search {
namespace {

// The replacements at exactly `distance` from the word, most postings first, then byte
// order. The nearer ones come first in the whole order, so a walk for distance 2 is only
// needed when every nearer replacement failed: most typos end after the cheaper walk.
Result<std::vector<NearToken>> candidates_at(const TokenDictionary& dict, std::u32string_view word,
                                             int distance) {
  auto near = tokens_within(dict, word, distance);
  if (!near) return std::move(near).error();
  // Only the exact distance is kept, so the distance-2 pass does not retry the nearer tokens that
  // the distance-1 pass already tried.
  std::erase_if(*near, [&](const NearToken& t) { return t.distance != distance; });
  std::sort(near->begin(), near->end(), [](const NearToken& a, const NearToken& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
  return near;
}

bool intersects(std::vector<PostingsView> lists) {
  // The buffer is reused per thread so repeated tries do not allocate; only whether the
  // intersection is empty matters.
  thread_local std::vector<uint32_t> out;
  intersect_postings(std::span<const PostingsView>(lists), out);
  return !out.empty();
}

}  // namespace

Result<std::vector<TokenCorrection>> correct_tokens(IndexView& view, const TokenDictionary& dict,
                                                    const core_search::TokenList& whole_tokens) {
  std::vector<PostingsView> kept;
  std::vector<std::string_view> missing;
  for (const std::string& token : whole_tokens) {
    auto found = find_token_postings(view, token);
    if (!found) return std::move(found).error();
    // Tokens with postings form the AND lists that every replacement must meet; the others are the
    // ones to mend.
    if (found->empty()) {
      missing.push_back(token);
    } else {
      kept.push_back(std::move(found).value());
    }
  }
  std::vector<TokenCorrection> corrections;
  // Nothing to mend, or more missing tokens than kMaxTyposPerQuery (4 of them, say), leaves the
  // query as it is.
  if (missing.empty() || missing.size() > kMaxTyposPerQuery) return corrections;
  for (const std::string_view token : missing) {
    const size_t chars = core_search::count_scalars(token);
    // One token that cannot be mended voids every correction, because the AND with a token that
    // has no postings would still find nothing.
    if (chars < kMinTypoChars || chars > kMaxTypoChars) return std::vector<TokenCorrection>();
    const std::u32string word = scalars_of(token);
    // A 7-scalar word is tried at distance 1 only; an 8-scalar word is tried at 1 and then at 2.
    const int farthest = word.size() >= kTwoEditsFrom ? 2 : 1;
    // The try budget is shared across distances: 5 failed tries at distance 1 leave 3 for distance
    // 2.
    size_t tries = 0;
    bool mended = false;
    for (int distance = 1; distance <= farthest && !mended && tries < kMaxTypoTries; ++distance) {
      auto candidates = candidates_at(dict, word, distance);
      if (!candidates) return std::move(candidates).error();
      // Every candidate looked at counts as a try, including those skipped by the continues below.
      for (size_t i = 0; i < candidates->size() && tries < kMaxTypoTries && !mended; ++i, ++tries) {
        auto found = find_token_postings(view, (*candidates)[i].name);
        if (!found) return std::move(found).error();
        if (found->empty()) continue;  // a dictionary of another index: nothing to trust
        std::vector<PostingsView> lists = kept;
        lists.push_back(*found);
        if (!intersects(std::move(lists))) continue;
        // Later missing tokens must meet this replacement too, so the order of whole_tokens
        // decides between competing mends.
        kept.push_back(std::move(found).value());
        corrections.push_back({std::string(token), std::string((*candidates)[i].name)});
        mended = true;
      }
    }
    if (!mended) return std::vector<TokenCorrection>();
  }
  return corrections;
}

std::string corrected_text(std::string_view query, const std::vector<TokenCorrection>& corrections,
                           bool last_is_prefix) {
  struct Run {
    size_t begin;
    size_t end;
  };
  std::vector<Run> runs;
  core_search::for_each_word_run(query, [&](std::string_view run, size_t) {
    const size_t begin = static_cast<size_t>(run.data() - query.data());
    runs.push_back({begin, begin + run.size()});
  });
  // The word still being typed is never replaced, even when it equals a corrected token.
  if (last_is_prefix && !runs.empty()) runs.pop_back();
  std::string out;
  size_t copied = 0;
  for (const Run& run : runs) {
    // Words are matched in lowercase, as tokens are; every occurrence of a corrected word is
    // replaced, and it is written in the token's form rather than the typed case.
    const std::string lowered =
        core_search::lowercase_full(query.substr(run.begin, run.end - run.begin));
    const auto c = std::find_if(corrections.begin(), corrections.end(),
                                [&](const TokenCorrection& t) { return t.from == lowered; });
    if (c == corrections.end()) continue;
    // For example, "Hauptstrase 5" with hauptstrase→hauptstrasse gives "hauptstrasse 5": the gap
    // and the "5" are copied as typed.
    out.append(query.substr(copied, run.begin - copied));
    out.append(c->to);
    copied = run.end;
  }
  out.append(query.substr(copied));
  return out;
}

Result<std::optional<ViewDictionary>> open_dictionary(IndexView& view) {
  using Opened = std::optional<ViewDictionary>;
  const std::string path = view.lexical_bucket_dir() + "/" + kTokenDictionaryFileName;
  // An index without the file has no fuzzy matching; this is not an error.
  if (!view.exists(path)) return Opened();
  auto mapped = view.file(path);
  if (!mapped) return std::move(mapped).error();
  auto dict = TokenDictionary::parse((*mapped)->bytes());
  if (!dict) return std::move(dict).error();
  // The mapping travels with the parsed dictionary so the bytes it points into stay mapped.
  return Opened(ViewDictionary{std::move(*mapped), *dict});
}

Result<std::optional<std::string>> mend_query(IndexView& view, std::string_view query,
                                              const core_search::TokenList& whole_tokens,
                                              bool last_is_prefix) {
  using Mended = std::optional<std::string>;
  if (whole_tokens.empty()) return Mended();
  auto opened = open_dictionary(view);
  if (!opened) return std::move(opened).error();
  if (!*opened) return Mended();
  auto corrections = correct_tokens(view, (*opened)->dict, whole_tokens);
  // This is checked before the result, because reads from a mapping cut short may fail or return
  // anything; either way it is reported as a short read.
  if ((*opened)->file->damaged()) return Error(kShortRead);
  if (!corrections) return std::move(corrections).error();
  if (corrections->empty()) return Mended();
  return Mended(corrected_text(query, *corrections, last_is_prefix));
}

}  // namespace mirta::search
