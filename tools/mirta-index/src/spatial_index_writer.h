// Writes the spatial index of a finished index (layout in
// index_format/spatial_index_format.h): the documents' positions and filter attributes
// in k-d tree order, for the reverse lookup. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "index_format/spatial_index_format.h"

namespace mirta::index {

// Collects one record per document with an indexable position, in document order.
class SpatialRecorder {
 public:
  void add(uint32_t doc, float latitude, float longitude, uint8_t attr1, uint16_t attr3);
  std::vector<index_format::SpatialRecord>& records() { return records_; }

 private:
  std::vector<index_format::SpatialRecord> records_;
};

// Orders the records and writes the file into `dir`; `docs_size` is the size of the
// docs file they come from.
Result<void> write_spatial_index(std::vector<index_format::SpatialRecord>& records,
                                 uint64_t docs_size, const std::string& dir);

}  // namespace mirta::index
