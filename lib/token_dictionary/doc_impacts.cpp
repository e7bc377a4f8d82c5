/*
 * Derives per-document facts as each text is added. It lowercases the readable text, collects its
 * word initials and its tokens of two or more characters, and sorts the tokens to count repeats.
 * It then records a packed info word, plus a map entry for each repeated class. class_repeats
 * answers later lookups from the packed info and that map, keyed by document number and a hash of
 * the token's leading characters.
 */
#include "token_dictionary/doc_impacts.h"

#include <algorithm>

#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "index_format/fnv1a.h"
#include "index_format/token_dictionary_format.h"

namespace mirta::token_dictionary {

using namespace index_format;

namespace {

// A hash of the token's first two characters.
uint32_t repeat_class(std::string_view token) {
  // Steps over at most kRepeatClassChars scalars, stopping early for a shorter token, so the hash
  // covers whole characters.
  size_t end = 0;
  for (size_t i = 0; i < kRepeatClassChars && end < token.size(); ++i)
    core_search::next_scalar(token, end);
  return fnv1a_32(token.substr(0, end));
}

uint64_t class_key(uint32_t doc, std::string_view token) {
  // Document in the high 32 bits, class hash in the low 32, so different documents never share a
  // key.
  return uint64_t{doc} << 32 | repeat_class(token);
}

}  // namespace

void DocImpactRecorder::add(std::string_view text) {
  // Counted on the text as the search will read it back (ill-formed bytes repaired).
  const std::string repaired = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
  const std::string_view readable = repaired.empty() ? text : std::string_view(repaired);
  // Characters are counted before lowercasing.
  const uint64_t chars = core_search::count_scalars(readable);
  core_search::lowercase_full_into(readable, lowered_);
  tokens_.clear();
  uint64_t initials = 0;
  core_search::for_each_word_run(lowered_, [&](std::string_view run, size_t chars) {
    size_t pos = 0;
    initials |= word_initial_bit(core_search::next_scalar(run, pos));
    // Single-character runs add their initial but are never counted as tokens.
    if (chars >= 2) tokens_.push_back(run);
  });
  initials_.push_back(initials);
  // Sorting puts equal tokens side by side, and each run from i to j gives j - i - 1 extra
  // occurrences. For example, "ab ab ab" is one run of three, giving 2 extra.
  std::sort(tokens_.begin(), tokens_.end());
  const auto doc = static_cast<uint32_t>(infos_.size());
  uint32_t most = 0;
  for (size_t i = 0; i < tokens_.size();) {
    size_t j = i + 1;
    while (j < tokens_.size() && tokens_[j] == tokens_[i]) ++j;
    const auto extra = static_cast<uint32_t>(j - i - 1);
    if (extra > 0) {
      const auto capped = static_cast<uint8_t>(std::min(extra, kDictMaxExtraRepeats));
      // Tokens of one class share a slot, which keeps the largest capped count.
      uint8_t& slot = class_repeats_[class_key(doc, tokens_[i])];
      slot = std::max(slot, capped);
    }
    most = std::max(most, extra);
    i = j;
  }
  // Saturates at kDictCharsMask, so the count stays below the repeat bits.
  const uint32_t saturated = chars > kDictCharsMask ? kDictCharsMask : static_cast<uint32_t>(chars);
  infos_.push_back(saturated | (std::min(most, kDictMaxExtraRepeats) << kDictRepeatShift));
}

uint8_t DocImpactRecorder::class_repeats(uint32_t doc, std::string_view token) const {
  // Most documents repeat nothing: their facts say so without a lookup.
  if (doc_info_extra_repeats(infos_[doc]) == 0) return 0;
  const auto it = class_repeats_.find(class_key(doc, token));
  return it == class_repeats_.end() ? 0 : it->second;
}

}  // namespace mirta::token_dictionary
