/*
 * Checks what two tokens' word masks allow and lists a query's consecutive token pairs.
 * pair_order_possible compares the earliest word that may hold a with the latest word that may
 * hold b, or shifts a's mask one word to test adjacency. query_pairs walks the normalised query's
 * words, matches each word of 2 or more characters to the next ordered token, and records
 * consecutive tokens as AND-token indexes. Any mismatch empties the result, so callers apply no
 * pair fact.
 */
#include "core_search/word_pairs.h"

#include <bit>
#include <string_view>

#include "core_search/unicode_text.h"

namespace mirta::core_search {
namespace {

constexpr WordMask kTopBit = WordMask{1} << kLastWordBit;

// Affix bits include the exact ones; either kind of word may carry a bonus (the whole
// query's first and last words need only end or begin a text word).
WordMask any_word(WordFacts f) { return static_cast<WordMask>(f.exact | f.affix); }

}  // namespace

bool pair_order_possible(WordFacts a, WordFacts b, PairOrder order) {
  const WordMask ma = any_word(a);
  const WordMask mb = any_word(b);
  if (ma == 0 || mb == 0) return false;
  if (order == PairOrder::kAdjoins) {
    // Shifting a's mask by one marks each word right after one holding a; the top bit keeps itself
    // because it stands for many words.
    const auto next = static_cast<WordMask>((ma << 1) | (ma & kTopBit));
    return (next & mb) != 0;
  }
  const auto first_a = static_cast<unsigned>(std::countr_zero(ma));
  const unsigned last_b = kLastWordBit - static_cast<unsigned>(std::countl_zero(mb));
  // Two words at the top bit may stand in any order, so that case counts as possible; first_a 3
  // with last_b 7 passes.
  return first_a < last_b || (first_a == kLastWordBit && last_b == kLastWordBit);
}

void query_pairs(const PreparedQuery& query, std::vector<QueryPair>& out) {
  out.clear();
  const TokenList& ordered = query.ordered_tokens();
  const TokenList& and_tokens = query.and_tokens();
  const auto index_of = [&](std::string_view t) {
    for (size_t i = 0; i < and_tokens.size(); ++i) {
      if (and_tokens[i] == t) return i;
    }
    return and_tokens.size();
  };
  const std::string_view normalized = query.normalized_query();
  size_t token = 0;
  size_t word = 0;
  size_t previous_word = 0;
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    const std::string_view w = normalized.substr(start, end - start);
    start = end + 1;
    if (count_scalars(w) >= 2) {
      if (token == ordered.size() || ordered[token] != w) {
        out.clear();
        return;
      }
      if (token > 0) {
        const size_t first = index_of(ordered[token - 1]);
        const size_t second = index_of(w);
        if (first == and_tokens.size() || second == and_tokens.size()) {
          out.clear();
          return;
        }
        // neighbours holds when no one-character word stood between the two in the query.
        out.push_back({first, second, word == previous_word + 1});
      }
      previous_word = word;
      ++token;
    }
    ++word;
  }
  if (token != ordered.size()) out.clear();
}

}  // namespace mirta::core_search
