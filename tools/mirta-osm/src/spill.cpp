/*
 * Serializes pending documents and street segments into temporary binary files and reads them back
 * in the order they were written. A writer builds each record in a reused scratch string and hands
 * it to a buffered stdio stream in a single write; close must be called to learn whether the data
 * reached the file. A reader pulls large chunks with read() into its own buffer and copies fields
 * out of it, telling a clean end of file from one that falls inside a record.
 */
#include "spill.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "index_format/fnv1a.h"

namespace mirta::osm {
namespace {

template <class T>
void put_raw(std::string& out, T value) {
  // Fields are copied in the host's byte order and representation, so the reader must run with the
  // same byte order and type sizes as the writer.
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_string(std::string& out, const std::string& s) {
  // Strings carry a 32-bit length prefix; an empty string is just the four length bytes.
  put_raw(out, static_cast<uint32_t>(s.size()));
  out += s;
}

Error truncated(const std::string& path) {
  return Error::corrupt("Temporary file ends inside a record: " + path);
}

}  // namespace

Result<SpillWriter> SpillWriter::create(const std::string& path) {
  // The e flag is a glibc extension that opens the file close-on-exec, so child processes do not
  // inherit the descriptor.
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return Error::from_errno(errno).context("Failed to create " + path);
  // Full buffering with 256 KiB (1 << 18 bytes) lets many small records reach the kernel in few
  // writes.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 18);
  return SpillWriter(file, path);
}

SpillWriter::~SpillWriter() = default;

Result<void> SpillWriter::put(const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    return Error::from_errno(errno).context("Failed to write " + path_);
  }
  return {};
}

Result<void> SpillWriter::write(const PendingDoc& doc) {
  // Field order here must match SpillReader::next(PendingDoc&), which reads rank as one byte and
  // lat and lon as eight bytes each.
  scratch_.clear();
  put_raw(scratch_, doc.doc_id);
  put_raw(scratch_, static_cast<uint8_t>(doc.layer));
  put_raw(scratch_, doc.rank);
  put_raw(scratch_, doc.lat);
  put_raw(scratch_, doc.lon);
  for (const std::string* s : {&doc.name, &doc.housenumber, &doc.street, &doc.place, &doc.postcode,
                               &doc.city, &doc.country_code, &doc.operator_name, &doc.network}) {
    put_string(scratch_, *s);
  }
  return put(scratch_);
}

Result<void> SpillWriter::write(const StreetSegment& segment) {
  scratch_.clear();
  put_raw(scratch_, segment.doc_id);
  put_string(scratch_, segment.name);
  // Points follow the count as lon, lat pairs, the order of LonLat's members, because the reader
  // copies them straight into the vector's memory.
  put_raw(scratch_, static_cast<uint32_t>(segment.points.size()));
  for (const LonLat& p : segment.points) {
    put_raw(scratch_, p.lon);
    put_raw(scratch_, p.lat);
  }
  return put(scratch_);
}

Result<void> SpillWriter::close() {
  // Releasing first means the Closer never closes this stream a second time, whatever happens
  // below.
  std::FILE* file = file_.release();
  const bool ok = std::fflush(file) == 0;
  // errno is saved because fclose may overwrite it: a flush failure is reported with its own
  // errno, otherwise the one left by fclose.
  const int err = errno;
  if (std::fclose(file) != 0 || !ok)
    return Error::from_errno(ok ? errno : err).context("Failed to write " + path_);
  return {};
}

Result<SpillReader> SpillReader::open(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::move(file).error().context("Failed to open " + path);
  return SpillReader(std::move(*file), path);
}

Result<bool> SpillReader::refill() {
  // Moves the unread tail to the front so the read can use all the space behind it.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (true) {
    const ssize_t got = ::read(file_.fd(), buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got == 0) return false;
    // A read interrupted by a signal is retried; any other error is returned.
    if (errno != EINTR) return Error::from_errno(errno).context("Failed to read " + path_);
  }
}

Result<bool> SpillReader::read_exact(void* out, size_t size, bool at_record_start) {
  auto* dst = static_cast<char*>(out);
  bool any = false;
  while (size > 0) {
    if (begin_ == end_) {
      auto more = refill();
      if (!more) return std::move(more).error();
      // End of file before the first byte of a record is the normal end; anywhere later, for
      // example after 3 of the 8 bytes of a doc id, the record is cut short and reported as
      // corrupt.
      if (!*more) {
        if (!any && at_record_start) return false;
        return truncated(path_);
      }
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(dst, buffer_.data() + begin_, n);
    begin_ += n;
    dst += n;
    size -= n;
    any = true;
  }
  return true;
}

Result<void> SpillReader::read_string(std::string& out) {
  uint32_t size = 0;
  if (auto r = read_exact(&size, sizeof size, false); !r) return std::move(r).error();
  out.resize(size);
  if (size == 0) return {};
  if (auto r = read_exact(out.data(), size, false); !r) return std::move(r).error();
  return {};
}

Result<bool> SpillReader::next(PendingDoc& doc) {
  auto more = read_exact(&doc.doc_id, sizeof doc.doc_id, true);
  if (!more || !*more) return more;
  uint8_t layer = 0;
  for (auto [ptr, size] :
       {std::pair<void*, size_t>{&layer, 1}, {&doc.rank, 1}, {&doc.lat, 8}, {&doc.lon, 8}}) {
    if (auto r = read_exact(ptr, size, false); !r) return std::move(r).error();
  }
  doc.layer = static_cast<Layer>(layer);
  for (std::string* s : {&doc.name, &doc.housenumber, &doc.street, &doc.place, &doc.postcode,
                         &doc.city, &doc.country_code, &doc.operator_name, &doc.network}) {
    if (auto r = read_string(*s); !r) return std::move(r).error();
  }
  return true;
}

Result<bool> SpillReader::next(StreetSegment& segment) {
  auto more = read_exact(&segment.doc_id, sizeof segment.doc_id, true);
  if (!more || !*more) return more;
  if (auto r = read_string(segment.name); !r) return std::move(r).error();
  uint32_t count = 0;
  if (auto r = read_exact(&count, sizeof count, false); !r) return std::move(r).error();
  segment.points.resize(count);
  if (count > 0) {
    // Copies count LonLat values as raw bytes, relying on the lon, lat layout the writer used.
    if (auto r = read_exact(segment.points.data(), count * sizeof(LonLat), false); !r)
      return std::move(r).error();
  }
  return true;
}

// FNV-1a of the already folded name, modulo kStreetPartitions (16), gives the partition, so
// writers and mergers agree on it without sharing any state.
unsigned street_partition(std::string_view folded_name) {
  return static_cast<unsigned>(index_format::fnv1a_32(folded_name) % kStreetPartitions);
}

}  // namespace mirta::osm
