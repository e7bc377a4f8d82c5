// The docs file (28-byte records, one per document number) and the text file the
// records point into. SearchDocFiles holds both open for one request; reads are
// positioned or from a read-only mapping, so one instance may serve several threads.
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

  // Maps both files for reading, for requests with many candidates: page faults on
  // shared page-cache pages cost far less than two reads per document. Where mapping
  // is refused the positioned reads stay in use.
  void map_for_many_reads();

  int docs_fd() const { return docs_.fd(); }
  int text_fd() const { return text_.fd(); }
  uint64_t docs_size() const { return docs_size_; }
  uint64_t text_size() const { return text_size_; }
  // The whole file when mapped, else nullptr.
  const std::byte* docs_map() const { return docs_map_.data(); }
  const std::byte* text_map() const { return text_map_.data(); }

 private:
  SearchDocFiles(FileHandle docs, FileHandle text, uint64_t docs_size, uint64_t text_size)
      : docs_(std::move(docs)), text_(std::move(text)), docs_size_(docs_size), text_size_(text_size) {}

  FileHandle docs_;
  FileHandle text_;
  FileMapping docs_map_;
  FileMapping text_map_;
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
