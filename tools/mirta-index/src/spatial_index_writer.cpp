/*
 * Gathers spatial records during a build, optionally moving them to a scratch file in chunks, then
 * hands them back as one vector to write_spatial_index, which orders them and writes a header
 * followed by one encoded record each. records() reads the spill back and closes the scratch file,
 * so records added after it stay in memory.
 */
#include "spatial_index_writer.h"

#include "file_writer.h"
#include "scratch_file.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kSpatialWriteBuffer = 1024 * 1024;
constexpr size_t kSpillRecords = 64 * 1024;  // records written to the scratch file at a time

}  // namespace

void SpatialRecorder::add(uint32_t doc, float latitude, float longitude, uint8_t attr1,
                          uint16_t attr3) {
  if (!spatial_position_indexable(latitude, longitude)) return;
  records_.push_back({doc, latitude, longitude, attr1, attr3});
  // While spilling, memory holds at most 64K records before they are appended to the file.
  if (spill_.is_open() && records_.size() >= kSpillRecords) spill();
}

Result<void> SpatialRecorder::spill_to(const std::string& dir) {
  auto file = create_scratch_file(dir);
  if (!file) return std::move(file).error();
  spill_ = std::move(file).value();
  // Records added before spill_to go to the file first, so the file keeps document order.
  spill();
  records_.shrink_to_fit();
  return {};
}

// The records are only ever read back by this process: written as they lie in memory.
void SpatialRecorder::spill() { append_scratch(spill_.fd(), records_, spilled_, spill_error_); }

Result<std::vector<SpatialRecord>*> SpatialRecorder::records() {
  if (!spill_.is_open()) return &records_;
  spill();
  // A write failure kept by append_scratch is reported here, since add returns nothing.
  if (spill_error_) return *spill_error_;
  // records_ is empty after spill(), so the resize makes room for exactly the spilled count, and
  // read_scratch fills it from offset 0.
  records_.resize(spilled_);
  if (auto r =
          read_scratch(spill_.fd(), records_.data(), records_.size() * sizeof(SpatialRecord), 0);
      !r) {
    return std::move(r).error();
  }
  spill_ = FileHandle();
  spilled_ = 0;
  return &records_;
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
