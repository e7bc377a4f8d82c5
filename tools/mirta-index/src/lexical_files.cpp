/*
 * Writes each bucket's tokens as records of a u16 key length, the key, a u32 posting count and
 * that many u32 document numbers, all little-endian, in the order bucket_tokens gives them. With
 * index files on, each record also gets an entry of the key length, the key and the u64 byte
 * offset of that record in the bucket file.
 */
#include "lexical_files.h"

#include <bit>
#include <optional>

#include "file_writer.h"
#include "index_format/lexical_bucket_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kBucketWriteBuffer = 2 * 1024 * 1024;
constexpr size_t kIndexWriteBuffer = 512 * 1024;

Result<void> write_doc_numbers(FileWriter& out, std::span<const uint32_t> docs) {
  // On a little-endian host the array in memory already has the file's byte order, so it goes out
  // in one write.
  if constexpr (std::endian::native == std::endian::little) {
    return out.write({reinterpret_cast<const char*>(docs.data()), docs.size_bytes()});
  } else {
    for (uint32_t d : docs) {
      if (auto r = out.write_u32(d); !r) return r;
    }
    return {};
  }
}

Result<void> write_bucket(const PostingTable& table, unsigned bucket, const std::string& dir,
                          bool with_index_files) {
  auto bin = FileWriter::create(dir + "/" + lexical_bucket_file_name(bucket), kBucketWriteBuffer);
  if (!bin) return std::move(bin).error();
  std::optional<FileWriter> idx;
  if (with_index_files) {
    auto created =
        FileWriter::create(dir + "/" + lexical_bucket_index_file_name(bucket), kIndexWriteBuffer);
    if (!created) return std::move(created).error();
    idx.emplace(std::move(*created));
  }
  for (uint32_t token : table.bucket_tokens(bucket)) {
    const std::string_view key = table.key(token);
    const std::span<const uint32_t> docs = table.postings(token);
    // size() counts buffered bytes too, so this is the record's offset in the finished file.
    const uint64_t offset = bin->size();
    // Each step runs only if every step before it succeeded, so the first failure ends the bucket.
    Result<void> r = bin->write_u16(static_cast<uint16_t>(key.size()));
    if (r) r = bin->write(key);
    if (r) r = bin->write_u32(static_cast<uint32_t>(docs.size()));
    if (r) r = write_doc_numbers(*bin, docs);
    if (r && idx) r = idx->write_u16(static_cast<uint16_t>(key.size()));
    if (r && idx) r = idx->write(key);
    if (r && idx) r = idx->write_u64(offset);
    if (!r) return r;
  }
  // The bin file is closed before the index file; an idx left unclosed after an error is closed by
  // its destructor without a report.
  if (auto r = bin->close(); !r) return r;
  if (idx) return idx->close();
  return {};
}

}  // namespace

Result<void> write_lexical_buckets(const PostingTable& table, const std::string& dir,
                                   bool with_index_files,
                                   const std::function<void(unsigned)>& on_bucket) {
  for (unsigned b = 0; b < kLexicalBucketCount; ++b) {
    if (auto r = write_bucket(table, b, dir, with_index_files); !r) return r;
    // Called with the 0-based bucket number after that bucket's files are closed.
    on_bucket(b);
  }
  return {};
}

}  // namespace mirta::index
