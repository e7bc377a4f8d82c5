// What the word facts of two tokens in one document prove about the order of their
// words. A query's in-order bonus needs each of its ordered tokens on a word after the
// previous one's, and its whole-query bonus needs its words side by side; so for each
// two consecutive ordered tokens (a, b), either bonus needs a word holding a before a
// word holding b, and the whole query needs them on neighbouring words when no
// one-character word stands between them in the query. A document whose facts rule that
// out earns neither bonus (or no whole-query bonus), whatever else it holds.
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_search/prepared_scoring.h"
#include "core_search/word_positions.h"

namespace mirta::core_search {

// What a document's facts of (a, b) leave possible.
enum class PairOrder : uint8_t {
  // Some word holding a may stand before some word holding b.
  kPrecedes = 0,
  // Some word holding a may stand right before one holding b.
  kAdjoins = 1,
};

// Whether the facts of a and b in one document leave room for `order`. Words past the
// top bit share it and may stand in any order among themselves.
bool pair_order_possible(WordFacts a, WordFacts b, PairOrder order);

// Two consecutive ordered tokens of a query, as indexes into its AND tokens, and whether
// the query holds them on neighbouring words.
struct QueryPair {
  size_t first = 0;
  size_t second = 0;
  bool neighbours = false;
};

// The query's consecutive ordered token pairs into `out`; none when its ordered tokens
// are not the words of 2 or more characters of its normalised text (no fact then applies).
void query_pairs(const PreparedQuery& query, std::vector<QueryPair>& out);

}  // namespace mirta::core_search
