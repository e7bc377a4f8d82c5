#include "spatial_index_writer.h"

#include "file_writer.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kSpatialWriteBuffer = 1024 * 1024;

}  // namespace

void SpatialRecorder::add(uint32_t doc, float latitude, float longitude, uint8_t attr1,
                          uint16_t attr3) {
  if (!spatial_position_indexable(latitude, longitude)) return;
  records_.push_back({doc, latitude, longitude, attr1, attr3});
}

Result<void> write_spatial_index(std::vector<SpatialRecord>& records, uint64_t docs_size,
                                 const std::string& dir) {
  order_spatial_records(records, kSpatialLeafSize);
  auto out = FileWriter::create(dir + "/" + kSpatialIndexFileName, kSpatialWriteBuffer);
  if (!out) return std::move(out).error();
  std::byte header[kSpatialHeaderSize];
  encode_spatial_header(spatial_header_for(records, docs_size), header);
  if (auto r = out->write({reinterpret_cast<const char*>(header), sizeof header}); !r) return r;
  std::byte record[kSpatialRecordSize];
  for (const SpatialRecord& r : records) {
    encode_spatial_record(r, record);
    if (auto w = out->write({reinterpret_cast<const char*>(record), sizeof record}); !w) return w;
  }
  return out->close();
}

}  // namespace mirta::index
