// The docs file (28-byte records, one per document number) and the text file the
// records point into. SearchDocFiles holds both open for one request and is used by
// one thread at a time (it keeps read-ahead windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "search/file_io.h"

namespace mirta::search {

inline constexpr size_t kSearchDocSize = 28;
inline constexpr uint16_t kNoAttr3 = 0xFFFF;

struct SearchDoc {
  uint64_t id = 0;
  float latitude = 0;
  float longitude = 0;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  uint16_t attr3 = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
};

// Decodes one record from its 28 little-endian bytes.
SearchDoc decode_search_doc(const std::byte* record);

class SearchDocFiles {
 public:
  // Opens the docs file, then the text file; errors are the OS text without the path.
  static Result<SearchDocFiles> open(const std::string& docs_path, const std::string& text_path);

  // Prepares for reading `candidates` documents in ascending order: where they lie
  // densely, each read fetches a window that also holds the next ones, so a request
  // with many candidates costs far fewer reads than two per document.
  void plan_reads(size_t candidates);

  uint64_t docs_size() const { return docs_size_; }
  uint64_t text_size() const { return text_size_; }
  WindowedReader& docs() { return docs_reader_; }
  WindowedReader& text() { return text_reader_; }

 private:
  SearchDocFiles(FileHandle docs, FileHandle text, uint64_t docs_size, uint64_t text_size)
      : docs_(std::move(docs)),
        text_(std::move(text)),
        docs_size_(docs_size),
        text_size_(text_size),
        docs_reader_(docs_.fd()),
        text_reader_(text_.fd()) {}

  FileHandle docs_;
  FileHandle text_;
  // Sizes at open time bound every read, so a corrupt record or length fails as a
  // short read before anything is allocated for it.
  uint64_t docs_size_;
  uint64_t text_size_;
  WindowedReader docs_reader_;
  WindowedReader text_reader_;
};

// Reads record `doc_number` and its text into `text` (its capacity is reused); invalid
// UTF-8 becomes U+FFFD. Errors: "failed to fill whole buffer" when either file ends
// early, else the OS text.
Result<SearchDoc> read_search_doc(SearchDocFiles& files, uint32_t doc_number, std::string& text);

}  // namespace mirta::search
