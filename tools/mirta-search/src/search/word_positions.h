// Reads the word positions file (layout in index_format/word_positions_format.h) beside
// the token dictionary it was built with. Parsing checks that the file belongs to that
// dictionary and that the facts fill it exactly, so every later read stays inside.
// Views into the bytes; immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/little_endian.h"
#include "base/result.h"
#include "core_search/word_positions.h"
#include "index_format/word_positions_format.h"
#include "search/token_dictionary.h"

namespace mirta::search {

using index_format::kWordPositionsFileName;

inline constexpr const char* kWordPositionsCorrupt = "word positions file is corrupt";

class WordPositions {
 public:
  static Result<WordPositions> parse(std::span<const std::byte> bytes, const TokenDictionary& dict);

  // The facts of posting i (in document order) of a token of that dictionary; i < token.count.
  core_search::WordFacts facts(const DictionaryToken& token, uint32_t i) const {
    const std::byte* p = facts_ + (token.impact_start + i) * index_format::kPosFactsSize;
    return {load_u16_le(p), load_u16_le(p + index_format::kPosAffixAt)};
  }
  // A hint that facts(token, i) comes soon.
  void prefetch(const DictionaryToken& token, uint32_t i) const {
    __builtin_prefetch(facts_ + (token.impact_start + i) * index_format::kPosFactsSize);
  }

 private:
  explicit WordPositions(const std::byte* facts) : facts_(facts) {}
  const std::byte* facts_;
};

}  // namespace mirta::search
