// The docs file (28-byte records, one per document number) and the text file the
// records point into. SearchDocFiles holds both open for one request; reads are
// positioned, so one instance may serve several threads at once.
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

  int docs_fd() const { return docs_.fd(); }
  int text_fd() const { return text_.fd(); }
  uint64_t docs_size() const { return docs_size_; }
  uint64_t text_size() const { return text_size_; }

 private:
  SearchDocFiles(FileHandle docs, FileHandle text, uint64_t docs_size, uint64_t text_size)
      : docs_(std::move(docs)), text_(std::move(text)), docs_size_(docs_size), text_size_(text_size) {}

  FileHandle docs_;
  FileHandle text_;
  // Sizes at open time bound every read, so a corrupt record or length fails as a
  // short read before anything is allocated for it.
  uint64_t docs_size_;
  uint64_t text_size_;
};

// Reads record `doc_number` and its text into `text` (its capacity is reused); invalid
// UTF-8 becomes U+FFFD. Errors: "failed to fill whole buffer" when either file ends
// early, else the OS text.
Result<SearchDoc> read_search_doc(const SearchDocFiles& files, uint32_t doc_number, std::string& text);

}  // namespace mirta::search
