// Reading the docs file (fixed-size records, one per document number, narrow or wide as
// the index's manifest says; layout in index_format/search_doc_format.h) and the text file
// the records point into.
// SearchDocFiles holds both mapped for one request; it only reads, so several threads
// may share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "data/mapped_index_files.h"
#include "index_format/search_doc_format.h"
#include "search/file_io.h"

namespace mirta::search {

using index_format::kNoAttr3;
using index_format::SearchDoc;
using index_format::SearchDocLayout;

class SearchDocFiles {
 public:
  // Opens and maps the docs file, then the text file; errors are the OS text without the path.
  static Result<SearchDocFiles> open(const std::string& docs_path, const std::string& text_path,
                                     SearchDocLayout layout = index_format::kNarrowDocs);
  // The same two files as `view` sees them, records as the view says.
  static Result<SearchDocFiles> open(IndexView& view);

  // Reads stay within these bytes: the files as long as they were when this request
  // first used them, so a corrupt record or length fails as a short read.
  std::span<const std::byte> docs() const { return docs_->bytes(); }
  std::span<const std::byte> text() const { return text_->bytes(); }
  SearchDocLayout layout() const { return layout_; }
  // The record of document `doc`, or null when the docs file ends before it.
  const std::byte* record(uint32_t doc) const {
    const std::span<const std::byte> bytes = docs();
    const uint64_t at = uint64_t{doc} * layout_.record_size;
    return at + layout_.record_size <= bytes.size() ? bytes.data() + at : nullptr;
  }
  // How many whole records the docs file holds.
  uint64_t record_count() const { return docs().size() / layout_.record_size; }
  // Whether either file was cut short in place while it was read.
  bool damaged() const { return docs_->damaged() || text_->damaged(); }

 private:
  SearchDocFiles(std::shared_ptr<const MappedFile> docs, std::shared_ptr<const MappedFile> text,
                 SearchDocLayout layout)
      : docs_(std::move(docs)), text_(std::move(text)), layout_(layout) {}

  std::shared_ptr<const MappedFile> docs_;
  std::shared_ptr<const MappedFile> text_;
  SearchDocLayout layout_;
};

// Reads ahead of a walk over ascending candidates: the records some candidates ahead and
// the texts of nearer ones (their records already cached), so the cache misses of many
// documents overlap instead of costing one after another. Only a hint: it changes no
// result, and skips documents beyond the files.
class SearchDocPrefetcher {
 public:
  SearchDocPrefetcher(const SearchDocFiles& files, std::span<const uint32_t> candidates)
      : files_(files), candidates_(candidates) {}

  // Call before reading candidate `i`.
  void before(size_t i) const;

 private:
  const SearchDocFiles& files_;
  std::span<const uint32_t> candidates_;
};

// Asks for the records of `docs`, then for their texts, all at once: for a short list
// read right after, whose cache misses then overlap. Only a hint, like the prefetcher.
void prefetch_search_docs(const SearchDocFiles& files, std::span<const uint32_t> docs);

// Reads record `doc_number` and its text into `text` (its capacity is reused); invalid
// UTF-8 becomes U+FFFD. Errors: "failed to fill whole buffer" when either file ends
// early or was cut short while it was read.
Result<SearchDoc> read_search_doc(const SearchDocFiles& files, uint32_t doc_number,
                                  std::string& text);

}  // namespace mirta::search
