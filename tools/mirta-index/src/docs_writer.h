// The docs file as mirta-index writes it: narrow records while every text starts within
// the first 4 GiB of the text file, so that such indexes stay as they always were; from
// the first document whose text starts past that, wide records, the ones written before
// rewritten once into the wide docs file (whose name differs, see manifest_format.h).
// One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "file_writer.h"
#include "index_format/search_doc_format.h"

namespace mirta::index {

class DocsWriter {
 public:
  // Creates the docs file in `dir`; `wide` writes wide records from the first document
  // (for tests: the wide record on a small corpus).
  static Result<DocsWriter> create(const std::string& dir, bool wide);

  // Appends the record of `doc`, whose text may start anywhere.
  Result<void> add(const index_format::SearchDoc& doc);
  index_format::SearchDocLayout layout() const { return layout_; }
  // Bytes of records so far.
  uint64_t size() const { return out_ ? out_->size() : 0; }
  Result<void> close();

 private:
  DocsWriter(std::string dir, index_format::SearchDocLayout layout, FileWriter out)
      : dir_(std::move(dir)), layout_(layout), out_(std::move(out)) {}
  // Rewrites the narrow records written so far as wide ones, and goes on wide.
  Result<void> widen();

  std::string dir_;
  index_format::SearchDocLayout layout_;
  std::optional<FileWriter> out_;
};

}  // namespace mirta::index
