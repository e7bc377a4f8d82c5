// Reads the token dictionary (layout in index_format/token_dictionary_format.h) from its
// bytes. Parsing checks that the sections fill the file exactly; every later access
// checks its own ranges, so a corrupt file gives an error, never a read outside the
// bytes or an allocation sized by the file. Views into the bytes; immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "index_format/token_dictionary_format.h"

struct stat;

namespace mirta::search {

// The names of the format the autocomplete search reads by.
using index_format::doc_info_chars;
using index_format::doc_info_extra_repeats;
using index_format::impact_key;
using index_format::kDictCharsMask;
using index_format::kDictMaxExtraRepeats;
using index_format::kTokenDictionaryFileName;
using index_format::word_initial_bit;

inline constexpr const char* kDictionaryCorrupt = "token dictionary is corrupt";
inline constexpr const char* kDictionaryMismatch =
    "token dictionary does not belong to these index files; rebuild the index with `mirta-index`";

struct DictionaryToken {
  std::string_view name;
  uint32_t count = 0;
  uint32_t bucket = 0;
  uint64_t bin_offset = 0;
  uint64_t impact_start = 0;
};

class TokenDictionary {
 public:
  static Result<TokenDictionary> parse(std::span<const std::byte> bytes);

  uint64_t token_count() const { return token_count_; }
  uint64_t doc_count() const { return doc_count_; }
  uint64_t impact_count() const { return impact_count_; }
  uint64_t docs_size() const { return docs_size_; }
  uint64_t text_size() const { return text_size_; }
  uint64_t bucket_size(uint32_t bucket) const;

  Result<DictionaryToken> token(uint64_t index) const;
  // The name of token `index` alone (what a walk over the sorted names reads).
  Result<std::string_view> name(uint64_t index) const;
  // The index of `name`, if present.
  Result<std::optional<uint64_t>> find(std::string_view name) const;
  // [first, last): the tokens that start with `prefix` (bytewise).
  Result<std::pair<uint64_t, uint64_t>> prefix_range(std::string_view prefix) const;
  // The packed character count and repeat cap of a document.
  Result<uint32_t> doc_info(uint32_t doc_number) const;
  // The same without the check; doc_number < doc_count().
  uint32_t doc_info_at(uint32_t doc_number) const {
    return load_u32_le(doc_infos_ + uint64_t{doc_number} * index_format::kDictDocInfoSize);
  }
  // A hint that doc_info_at(doc_number) comes soon; doc_number < doc_count().
  void prefetch_doc_info(uint32_t doc_number) const {
    __builtin_prefetch(doc_infos_ + uint64_t{doc_number} * index_format::kDictDocInfoSize);
  }
  // The initials signature of a document; doc_number < doc_count().
  uint64_t doc_initials(uint32_t doc_number) const;
  // A hint that doc_initials(doc_number) comes soon; doc_number < doc_count().
  void prefetch_doc_initials(uint32_t doc_number) const {
    __builtin_prefetch(initials_ + uint64_t{doc_number} * index_format::kDictInitialsSize);
  }
  // Element i of a token's impact list; i < token.count.
  uint32_t impact_at(const DictionaryToken& token, uint32_t i) const {
    return load_u32_le(impacts_ + (token.impact_start + i) * index_format::kDictImpactSize);
  }
  // Its repeats: a bound on the extra occurrences of any completion it may stand for.
  uint32_t impact_repeats_at(const DictionaryToken& token, uint32_t i) const;
  // The same for the whole list, unclamped: one byte per element.
  std::span<const std::byte> impact_repeats(const DictionaryToken& token) const {
    return {repeats_ + token.impact_start, token.count};
  }

 private:
  // First index whose name is not below `key`.
  Result<uint64_t> lower_bound(std::string_view key) const;

  const std::byte* base_ = nullptr;
  uint64_t token_count_ = 0;
  uint64_t doc_count_ = 0;
  uint64_t names_size_ = 0;
  uint64_t impact_count_ = 0;
  uint64_t docs_size_ = 0;
  uint64_t text_size_ = 0;
  const std::byte* buckets_ = nullptr;
  const std::byte* entries_ = nullptr;
  const std::byte* names_ = nullptr;
  const std::byte* doc_infos_ = nullptr;
  const std::byte* initials_ = nullptr;
  const std::byte* impacts_ = nullptr;
  const std::byte* repeats_ = nullptr;
};

}  // namespace mirta::search
