/*
 * Checks a word positions file against its token dictionary before handing out a view: the header
 * must be known, its counts and sizes must match the dictionary's, and the bytes after it must be
 * exactly one facts record per posting.
 */
#include "search/word_positions.h"

#include "index_format/word_positions_format.h"

namespace mirta::search {

using namespace index_format;

Result<WordPositions> WordPositions::parse(std::span<const std::byte> bytes,
                                           const TokenDictionary& dict) {
  // The size test runs first, so the header check and decode never read past the end.
  if (bytes.size() < kPosHeaderSize || !pos_header_known(bytes.data()))
    return Error(std::string(kWordPositionsCorrupt) + ": unknown header");
  const PosHeader h = decode_pos_header(bytes.data());
  // The facts follow the dictionary's postings: built with it, or of no use.
  if (h.token_count != dict.token_count() || h.doc_count != dict.doc_count() ||
      h.posting_count != dict.impact_count() || h.docs_size != dict.docs_size() ||
      h.text_size != dict.text_size()) {
    return Error(kDictionaryMismatch);
  }
  const uint64_t facts = bytes.size() - kPosHeaderSize;
  // For 3 postings, exactly 3 * kPosFactsSize bytes must follow the header; a partial record or an
  // extra one fails.
  if (facts % kPosFactsSize != 0 || facts / kPosFactsSize != h.posting_count)
    return Error(std::string(kWordPositionsCorrupt) + ": size does not match its header");
  return WordPositions(bytes.data() + kPosHeaderSize);
}

}  // namespace mirta::search
