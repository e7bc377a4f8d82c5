// Reads the adjacent words file (layout in index_format/adjacent_words_format.h) beside
// the token dictionary of the same index files, and tells from a document's signature
// that its text cannot hold a query of three or more words. Parsing checks that the file
// was computed from the dictionary's docs and text files and that the signatures fill it
// exactly, so every later read stays inside. Views into the bytes; immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/little_endian.h"
#include "base/result.h"
#include "data/mapped_index_files.h"
#include "index_format/adjacent_words_format.h"
#include "search/token_dictionary.h"

namespace mirta::search {

using index_format::kAdjacentWordsFileName;

inline constexpr const char* kAdjacentWordsCorrupt = "adjacent words file is corrupt";

// The signature bits that a text holding `normalized` (a query lowercased, its words
// joined by single spaces) must have: the query's words after its first and before its
// last are whole words of the text, each followed by a word with the next one's initial.
// 0 for fewer than three words.
uint64_t adjacent_words_needed(std::string_view normalized);

class AdjacentWords {
 public:
  static Result<AdjacentWords> parse(std::span<const std::byte> bytes, const TokenDictionary& dict);

  // False when document `doc`'s text cannot hold what `needed` stands for; doc < doc_count.
  bool admits(uint32_t doc, uint64_t needed) const {
    return (load_u64_le(signatures_ + uint64_t{doc} * index_format::kAdjSignatureSize) & needed) ==
           needed;
  }
  // A hint that admits(doc, ...) comes soon.
  void prefetch(uint32_t doc) const {
    __builtin_prefetch(signatures_ + uint64_t{doc} * index_format::kAdjSignatureSize);
  }

 private:
  explicit AdjacentWords(const std::byte* signatures) : signatures_(signatures) {}
  const std::byte* signatures_;
};

// The adjacent words of the index in `view` while its file stays mapped: none when the
// index has no such file or one that does not parse or belong to `dict`.
struct LoadedAdjacentWords {
  std::shared_ptr<const MappedFile> file;
  std::optional<AdjacentWords> words;

  static LoadedAdjacentWords load(IndexView& view, const TokenDictionary& dict);
  const AdjacentWords* get() const { return words ? &*words : nullptr; }
  bool damaged() const { return file && file->damaged(); }
};

}  // namespace mirta::search
