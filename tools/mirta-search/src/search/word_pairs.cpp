/*
 * Parses and queries the word pairs file. parse checks the header against the token dictionary and
 * checks that the entry and document sections fill the body exactly, then keeps pointers into the
 * bytes. Entries are searched by binary search on (first, second, order). list checks one document
 * run each time it is asked for, and load_word_pairs turns any failure into no pairs.
 */
#include "search/word_pairs.h"

#include <string>
#include <tuple>

namespace mirta::search {

using namespace index_format;

Result<WordPairs> WordPairs::parse(std::span<const std::byte> bytes, const TokenDictionary& dict) {
  if (bytes.size() < kPairsHeaderSize || !pairs_header_known(bytes.data()))
    return Error(std::string(kWordPairsCorrupt) + ": unknown header");
  const PairsHeader h = decode_pairs_header(bytes.data());
  // Every count must equal the dictionary's, since the file names tokens and documents by that
  // dictionary's indexes.
  if (h.token_count != dict.token_count() || h.doc_count != dict.doc_count() ||
      h.posting_count != dict.impact_count() || h.docs_size != dict.docs_size() ||
      h.text_size != dict.text_size()) {
    return Error(kDictionaryMismatch);
  }
  const uint64_t body = bytes.size() - kPairsHeaderSize;
  // Testing pair_count against body / kPairEntrySize first keeps the later multiplication within
  // the body; what remains must be exactly `listed` documents, with no remainder.
  if (h.pair_count > body / kPairEntrySize ||
      (body - h.pair_count * kPairEntrySize) / kPairDocSize != h.listed ||
      (body - h.pair_count * kPairEntrySize) % kPairDocSize != 0)
    return Error(std::string(kWordPairsCorrupt) + ": size does not match its header");
  const std::byte* entries = bytes.data() + kPairsHeaderSize;
  return WordPairs(entries, h.pair_count, entries + h.pair_count * kPairEntrySize, h.listed,
                   h.doc_count);
}

uint64_t WordPairs::lower_bound(uint64_t first, uint64_t second, uint64_t order) const {
  // Tuples compare lexicographically, so the search returns the first entry not below the wanted
  // key, or pair_count_ when every entry is below it.
  const auto key_of = [](uint64_t a, uint64_t b, uint64_t o) { return std::tuple(a, b, o); };
  const auto wanted = key_of(first, second, order);
  uint64_t lo = 0;
  uint64_t hi = pair_count_;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const PairEntry e = decode_pair_entry(entries_ + mid * kPairEntrySize);
    if (key_of(e.first, e.second, e.order) < wanted) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool WordPairs::often_together(uint64_t first, uint64_t second) const {
  // Order 0 is the smallest value, so any entry with these two tokens, whatever its order, is
  // found at or after this point.
  const uint64_t at = lower_bound(first, second, 0);
  if (at == pair_count_) return false;
  const PairEntry e = decode_pair_entry(entries_ + at * kPairEntrySize);
  return e.first == first && e.second == second;
}

Result<std::optional<PairList>> WordPairs::list(uint64_t first, uint64_t second,
                                                core_search::PairOrder order) const {
  using Answer = std::optional<PairList>;
  const uint64_t lo = lower_bound(first, second, static_cast<uint64_t>(order));
  if (lo == pair_count_) return Answer();
  const PairEntry e = decode_pair_entry(entries_ + lo * kPairEntrySize);
  if (e.first != first || e.second != second || e.order != static_cast<uint64_t>(order))
    return Answer();
  // start is checked first so that listed_ - start cannot wrap around.
  if (e.start > listed_ || e.count > listed_ - e.start)
    return Error(std::string(kWordPairsCorrupt) + ": a list lies outside the file");
  const PairList list(docs_ + e.start * kPairDocSize, e.count);
  // A list out of order or range would bound documents wrongly: checked before use.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] >= doc_count_ || (i > 0 && list[i - 1] >= list[i]))
      return Error(std::string(kWordPairsCorrupt) + ": a list is not ascending documents");
  }
  return Answer(list);
}

std::optional<LoadedWordPairs> load_word_pairs(IndexView& view, const TokenDictionary& dict) {
  const std::string path = view.lexical_bucket_dir() + "/" + kWordPairsFileName;
  auto file = view.file(path);  // missing: an error like any other that leaves it unused
  if (!file) return std::nullopt;
  auto pairs = WordPairs::parse((*file)->bytes(), dict);
  if (!pairs) return std::nullopt;
  // The mapping travels with the WordPairs because its pointers refer to those bytes.
  return LoadedWordPairs{std::move(*file), *pairs};
}

}  // namespace mirta::search
