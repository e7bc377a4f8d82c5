/*
 * Works out the signature bits a query of three or more words needs, and parses the adjacent words
 * file into a view of its per-document signatures once its header matches the token dictionary and
 * its size fits. Loading gives an empty result whenever the file is missing, unreadable or
 * unparsable.
 */
#include "search/adjacent_words.h"

#include <string>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::search {

using namespace index_format;

uint64_t adjacent_words_needed(std::string_view normalized) {
  // The first word may end a longer text word and the last begin one: only the words
  // between stand whole, each before the next word's initial.
  uint64_t needed = 0;
  size_t index = 0;
  std::string_view previous;
  core_search::for_each_word_run(normalized, [&](std::string_view run, size_t) {
    // The pairs begin at the third word; for "a b c d" they are (b, initial of c) and (c, initial
    // of d).
    if (index++ >= 2) {
      size_t pos = 0;
      needed |= adjacent_words_bits(previous, core_search::next_scalar(run, pos));
    }
    previous = run;
  });
  return needed;
}

Result<AdjacentWords> AdjacentWords::parse(std::span<const std::byte> bytes,
                                           const TokenDictionary& dict) {
  if (bytes.size() < kAdjHeaderSize || !adj_header_known(bytes.data()))
    return Error(std::string(kAdjacentWordsCorrupt) + ": unknown header");
  const AdjHeader h = decode_adj_header(bytes.data());
  if (h.doc_count != dict.doc_count() || h.docs_size != dict.docs_size() ||
      h.text_size != dict.text_size()) {
    return Error(kDictionaryMismatch);
  }
  const uint64_t body = bytes.size() - kAdjHeaderSize;
  // Exactly doc_count signatures, so admits() for any doc below doc_count reads inside the file.
  if (body % kAdjSignatureSize != 0 || body / kAdjSignatureSize != h.doc_count)
    return Error(std::string(kAdjacentWordsCorrupt) + ": size does not match its header");
  return AdjacentWords(bytes.data() + kAdjHeaderSize);
}

LoadedAdjacentWords LoadedAdjacentWords::load(IndexView& view, const TokenDictionary& dict) {
  LoadedAdjacentWords out;
  const std::string path = view.lexical_bucket_dir() + "/" + kAdjacentWordsFileName;
  if (!view.exists(path)) return out;
  auto file = view.file(path);
  if (!file) return out;
  auto parsed = AdjacentWords::parse((*file)->bytes(), dict);
  if (!parsed) return out;
  // The mapping is held beside the view so the signature bytes stay valid.
  out.file = std::move(*file);
  out.words.emplace(*parsed);
  return out;
}

}  // namespace mirta::search
