// The temporary files between the reading pass and the resolve pass: pending
// documents, and street segments split into partitions by name so that merging holds
// one partition in memory at a time. Files live in the staging directory and are
// removed with it. Each writer and reader belongs to one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"
#include "pending_doc.h"

namespace mirta::osm {

struct LonLat {
  double lon = 0;
  double lat = 0;
};

// One named highway way: merged with its neighbours of the same name and city later.
struct StreetSegment {
  uint64_t doc_id = 0;
  std::string name;
  std::vector<LonLat> points;
};

inline constexpr unsigned kStreetPartitions = 16;

// Binary records: fixed fields, then strings as a 32-bit length and the bytes.
class SpillWriter {
 public:
  static Result<SpillWriter> create(const std::string& path);
  SpillWriter(SpillWriter&&) noexcept = default;
  ~SpillWriter();

  Result<void> write(const PendingDoc& doc);
  Result<void> write(const StreetSegment& segment);
  Result<void> close();

 private:
  SpillWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  Result<void> put(const std::string& bytes);

  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  std::string scratch_;
};

class SpillReader {
 public:
  static Result<SpillReader> open(const std::string& path);
  SpillReader(SpillReader&&) noexcept = default;

  // False at the end of the file.
  Result<bool> next(PendingDoc& doc);
  Result<bool> next(StreetSegment& segment);

 private:
  SpillReader(FileHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)), buffer_(kBufferBytes) {}
  Result<bool> read_exact(void* out, size_t size, bool at_record_start);
  Result<void> read_string(std::string& out);
  // Reads more of the file behind what is left unread; false at its end.
  Result<bool> refill();

  // Records are small: one large read feeds thousands of them.
  static constexpr size_t kBufferBytes = 1 << 20;

  FileHandle file_;
  std::string path_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
};

// The partition of a street name: the same for the same name, whatever its case.
unsigned street_partition(std::string_view folded_name);

}  // namespace mirta::osm
