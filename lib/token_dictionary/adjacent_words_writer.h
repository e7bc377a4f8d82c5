// Writes the adjacent words file (layout in index_format/adjacent_words_format.h) from an
// index's docs and text files: one signature per document, in document order. mirta-index
// (from the files it has just written) and the service (from the files of an index built
// without it) both write through here, so equal files give equal bytes. Memory: a write
// buffer; the files are read once, in document order. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "index_format/search_doc_format.h"

namespace mirta::token_dictionary {

// The signature of a text as stored in the text file: its words as the search reads them
// back (ill-formed bytes repaired, lowercased), each with the initial of the next word.
uint64_t adjacent_words_signature(std::string_view text);

// Asked every few thousand documents with the number of documents done; an error stops
// the write and is returned unchanged.
using WriteCheck = std::function<Result<void>(uint64_t done)>;

// Writes the whole file into the empty file `fd` from the bytes of the docs (records of
// `layout`) and text files. Errors: the OS text, an "adjacent words: " text for a document whose
// text lies past the end of the text file or a docs file of no whole number of records, or what
// `check` returned.
Result<void> write_adjacent_words(std::span<const std::byte> docs,
                                  index_format::SearchDocLayout layout,
                                  std::span<const std::byte> text, int fd,
                                  const WriteCheck& check = {});

// The same from the files at `docs_path` and `text_path` (read mapped, pages let go behind
// the reading, so the resident memory stays small) into a new file at `out_path`. Errors: those
// above, and the OS text with the path it concerns.
Result<void> write_adjacent_words_file(const std::string& docs_path,
                                       index_format::SearchDocLayout layout,
                                       const std::string& text_path, const std::string& out_path);

}  // namespace mirta::token_dictionary
