// Typo tolerance: mends a query whose whole tokens include one that no document holds.
// Such a token of kMinTypoChars to kMaxTypoChars characters is replaced by a dictionary
// token within distance 1 (up to 7 characters) or 2 (8 or more; typo_lookup.h): the
// closest first, then the one with most postings, then byte order. A replacement that
// leaves the intersection of the query's posting lists empty is passed over for the
// next, up to kMaxTypoTries of them. Tokens with postings are never changed. The
// search then answers the mended text exactly as if it had been typed. Blocking reads
// on the calling thread; stateless.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/tokens.h"
#include "data/mapped_index_files.h"
#include "search/token_dictionary.h"

namespace mirta::search {

inline constexpr size_t kMinTypoChars = 4;
inline constexpr size_t kMaxTypoChars = 64;  // longer words are no typing mistake worth a walk
inline constexpr size_t kTwoEditsFrom = 8;
// Replacements tried per token: the nearest few are where the intended word lies, and
// each try costs a posting list intersection.
inline constexpr size_t kMaxTypoTries = 8;
// A query with more tokens to mend is left as it is: it is no typo.
inline constexpr size_t kMaxTyposPerQuery = 3;

struct TokenCorrection {
  std::string from;
  std::string to;
};

// The replacements for `whole_tokens` (distinct, ascending by bytes; the AND list), in
// that order; empty when every token has postings, or when one without cannot be
// mended (too short or long, nothing near enough, too many of them).
Result<std::vector<TokenCorrection>> correct_tokens(IndexView& view, const TokenDictionary& dict,
                                                    const core_search::TokenList& whole_tokens);

// `query` with every word whose lowercase form is a corrected token replaced by its
// replacement; the last word stays as typed when `last_is_prefix` (a prefix still
// being typed is not a whole token).
std::string corrected_text(std::string_view query, const std::vector<TokenCorrection>& corrections,
                           bool last_is_prefix);

// The token dictionary of a view's index and the mapping its views point into. Anything
// read from it counts only if the file is not damaged() afterwards (cut short in place).
struct ViewDictionary {
  std::shared_ptr<const MappedFile> file;
  TokenDictionary dict;
};
// Nullopt when the index has none (built before it).
Result<std::optional<ViewDictionary>> open_dictionary(IndexView& view);

// Both steps over the view's token dictionary: the mended query, or nullopt when there
// is nothing to mend (or no dictionary to mend with).
Result<std::optional<std::string>> mend_query(IndexView& view, std::string_view query,
                                              const core_search::TokenList& whole_tokens,
                                              bool last_is_prefix);

}  // namespace mirta::search
