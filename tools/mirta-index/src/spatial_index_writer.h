// Writes the spatial index of a finished index (layout in
// index_format/spatial_index_format.h): the documents' positions and filter attributes
// in k-d tree order, for the reverse lookup. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"
#include "index_format/spatial_index_format.h"

namespace mirta::index {

// Collects one record per document with an indexable position, in document order: in
// memory, or, after spill_to, in an unnamed file until records() reads them back, so that
// they take no memory while the postings do.
class SpatialRecorder {
 public:
  void add(uint32_t doc, float latitude, float longitude, uint8_t attr1, uint16_t attr3);
  // From now on, keeps the records in a scratch file in `dir`. Errors: the OS text.
  Result<void> spill_to(const std::string& dir);
  // All records, read back if spilled. Errors: a failed write or read of the scratch file.
  Result<std::vector<index_format::SpatialRecord>*> records();

 private:
  void spill();

  std::vector<index_format::SpatialRecord> records_;
  FileHandle spill_;
  uint64_t spilled_ = 0;  // records in the scratch file
  std::optional<Error> spill_error_;
};

// Orders the records and writes the file into `dir`; `docs_size` is the size of the
// docs file they come from.
Result<void> write_spatial_index(std::vector<index_format::SpatialRecord>& records,
                                 uint64_t docs_size, const std::string& dir);

}  // namespace mirta::index
