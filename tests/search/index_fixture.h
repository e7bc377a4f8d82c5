// Small index files written by the tests themselves: lexical bucket entries, docs
// records and texts, each in a fresh temporary directory removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "search/lexical_bucket.h"
#include "search/search_doc.h"

namespace mirta::search::testing {

// One key and its postings as a bucket `.bin` stores them; a `count_override` of zero or more is
// written as the count in place of the postings' size, so a test can store a count that disagrees
// with the postings that follow.
struct BucketEntry {
  std::string key;
  std::vector<uint32_t> postings;
  // When set, the stored count (the postings written stay as given).
  int64_t count_override = -1;
};

// A document: its record (text place filled in by write_docs) and its text.
struct DocFixture {
  SearchDoc doc;
  std::string text;
};

// Owns a fresh directory made by `mkdtemp`; the destructor removes it with everything in it and
// ignores any error, so tests need no cleanup of their own.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "mirta-search-test-XXXXXX").string();
  // `mkdtemp` fills in the trailing XXXXXX inside the buffer it is given, which is why the
  // writable `data()` of a local string is passed.
  path_ = ::mkdtemp(pattern.data());
}

inline TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes of `v` in the host's own order, so the result is little-endian only on a
// little-endian host.
template <class T>
inline std::string le(T v) {
  std::string out(sizeof v, '\0');
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

inline std::string le16(uint16_t v) { return le(v); }
inline std::string le32(uint32_t v) { return le(v); }
inline std::string le64(uint64_t v) { return le(v); }

// Each entry is a u16 key length, the key bytes, a u32 count and that many u32 postings; for
// example "abc" with {7, 8} takes 2 + 3 + 4 + 8 = 17 bytes.
inline std::string bucket_bin_bytes(const std::vector<BucketEntry>& entries) {
  std::string out;
  for (const BucketEntry& e : entries) {
    out += le16(static_cast<uint16_t>(e.key.size())) + e.key;
    out += le32(e.count_override >= 0 ? static_cast<uint32_t>(e.count_override)
                                      : static_cast<uint32_t>(e.postings.size()));
    for (uint32_t p : e.postings) out += le32(p);
  }
  return out;
}

inline std::string bucket_idx_bytes(const std::vector<BucketEntry>& entries) {
  std::string out;
  uint64_t offset = 0;
  for (const BucketEntry& e : entries) {
    out += le16(static_cast<uint16_t>(e.key.size())) + e.key + le64(offset);
    const uint64_t count = e.count_override >= 0 ? uint64_t(e.count_override) : e.postings.size();
    // Advances by the stored count, not by the postings written: 2 + 4 bytes of length and count,
    // the key, then 4 per posting. After "abc" with {7, 8} the next offset is 6 + 3 + 8 = 17.
    offset += 6 + e.key.size() + 4 * count;
  }
  return out;
}

// Groups entries by the bucket their key hashes into, keeping their given order, and writes only
// the `.bin` files; the `.idx` is left for the first lookup to build.
inline void write_buckets(const std::filesystem::path& dir,
                          const std::vector<BucketEntry>& entries) {
  std::map<uint32_t, std::vector<BucketEntry>> by_bucket;
  for (const BucketEntry& e : entries) by_bucket[lexical_bucket_for_token(e.key)].push_back(e);
  for (const auto& [bucket, list] : by_bucket) {
    write_file(lexical_bucket_bin_path(dir.string(), bucket), bucket_bin_bytes(list));
  }
}

// The layout is u64 id, float latitude, float longitude, one byte each for attr1 and attr2, u16
// attr3, then u32 text offset and u32 text length: 28 bytes in all.
inline std::string doc_record(const SearchDoc& doc, uint32_t text_offset, uint32_t text_length) {
  std::string out = le64(doc.id) + le(doc.latitude) + le(doc.longitude);
  out += static_cast<char>(doc.attr1);
  out += static_cast<char>(doc.attr2);
  out += le16(doc.attr3) + le32(text_offset) + le32(text_length);
  return out;
}

// Each record's text offset is the length of `text.bin` written before it; for example "Main
// Street" (11 bytes) then "" gives the second record offset 11 and length 0.
inline void write_docs(const std::filesystem::path& dir, const std::vector<DocFixture>& docs) {
  std::string records;
  std::string texts;
  for (const DocFixture& doc : docs) {
    records += doc_record(doc.doc, static_cast<uint32_t>(texts.size()),
                          static_cast<uint32_t>(doc.text.size()));
    texts += doc.text;
  }
  write_file(dir / "docs.bin", records);
  write_file(dir / "text.bin", texts);
}

}  // namespace mirta::search::testing
