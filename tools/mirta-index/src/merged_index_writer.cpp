/*
 * Writes the finished index from sorted runs in a single merge. A RunMerger yields each token once
 * in key order, and that token's postings go at once to its lexical bucket file (and index file),
 * to the token dictionary's impact lists and, when positions are kept, to the facts section of the
 * word positions file. The dictionary head and the positions header go to offset 0 last, because
 * they need totals and bucket facts that exist only after the merge. Bucket-file offsets recorded
 * during the merge become TokenRows in merge order.
 */
#include "merged_index_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <optional>
#include <vector>

#include "base/file_handle.h"
#include "file_writer.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/dictionary_writer.h"
#include "token_dictionary/section_writer.h"
#include "token_dictionary_writer.h"

namespace mirta::index {

using namespace index_format;
using token_dictionary::BucketFacts;
using token_dictionary::TokenRow;

namespace {

// 256 bucket files are open at once: smaller buffers than the in-memory path's.
constexpr size_t kBucketWriteBuffer = 64 * 1024;
// With index files there are 256 of these, next to 256 bucket writers.
constexpr size_t kIndexWriteBuffer = 32 * 1024;
constexpr size_t kRunReadBuffer = 1024 * 1024;
constexpr size_t kHashReadChunk = 1024 * 1024;

// bins[b] and idxs[b] both belong to bucket b; idxs stays empty when index files are off.
struct BucketWriters {
  std::vector<FileWriter> bins;
  std::vector<FileWriter> idxs;  // empty without index files
};

// On a failed create, the error is returned at once and the writers made so far are dropped with
// `out`.
Result<BucketWriters> create_bucket_writers(const std::string& dir, bool with_index_files) {
  BucketWriters out;
  out.bins.reserve(kLexicalBucketCount);
  for (unsigned b = 0; b < kLexicalBucketCount; ++b) {
    auto bin = FileWriter::create(dir + "/" + lexical_bucket_file_name(b), kBucketWriteBuffer);
    if (!bin) return std::move(bin).error();
    out.bins.push_back(std::move(*bin));
    if (!with_index_files) continue;
    auto idx = FileWriter::create(dir + "/" + lexical_bucket_index_file_name(b), kIndexWriteBuffer);
    if (!idx) return std::move(idx).error();
    out.idxs.push_back(std::move(*idx));
  }
  return out;
}

// One entry of a bucket file and of its index file, as lexical_files.cpp writes them.
Result<void> write_entry(BucketWriters& w, unsigned bucket, std::string_view key,
                         const std::vector<uint32_t>& docs) {
  FileWriter& bin = w.bins[bucket];
  // The entry's start in the bucket file, taken before any byte is written, is what the index
  // entry points at.
  const uint64_t offset = bin.size();
  // Bucket entry: u16 key length, key bytes, u32 document count, then the document numbers as u32.
  Result<void> r = bin.write_u16(static_cast<uint16_t>(key.size()));
  if (r) r = bin.write(key);
  if (r) r = bin.write_u32(static_cast<uint32_t>(docs.size()));
  // On a little-endian host the vector's bytes already match the file, so one write suffices;
  // otherwise each word goes through write_u32.
  if constexpr (std::endian::native == std::endian::little) {
    if (r) r = bin.write({reinterpret_cast<const char*>(docs.data()), docs.size() * 4});
  } else {
    for (size_t i = 0; r && i < docs.size(); ++i) r = bin.write_u32(docs[i]);
  }
  // Index entry: u16 key length, key bytes, u64 offset of the matching bucket entry.
  if (r && !w.idxs.empty()) {
    FileWriter& idx = w.idxs[bucket];
    r = idx.write_u16(static_cast<uint16_t>(key.size()));
    if (r) r = idx.write(key);
    if (r) r = idx.write_u64(offset);
  }
  return r;
}

// The runs hold the packed facts in host order; the file, little-endian.
Result<void> write_facts(token_dictionary::SectionWriter& out, const std::vector<uint32_t>& facts) {
  if constexpr (std::endian::native == std::endian::little) {
    return out.write(facts.data(), facts.size() * sizeof(uint32_t));
  } else {
    for (uint32_t f : facts) {
      if (auto r = out.write_u32(f); !r) return r;
    }
    return {};
  }
}

Result<FileHandle> create_file(const std::string& path) {
  // O_TRUNC makes a second build in the same directory overwrite, not append.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + path);
  return FileHandle(fd);
}

Result<void> close_file(FileHandle& file, const std::string& path) {
  // The fd is released from the handle before closing, so the handle does not close it again, and
  // a failing close is reported.
  if (::close(file.release()) != 0) return Error::from_errno(errno).context("close " + path);
  return {};
}

}  // namespace

Result<void> write_merged_index(const MergeInputs& in,
                                const std::function<void(unsigned)>& on_bucket) {
  PostingTable& table = in.table;
  const uint64_t token_count = table.token_count();
  const uint64_t doc_count = table.document_count();
  // There must be one impact record per document.
  if (in.impacts.size() != doc_count)
    return Error("token dictionary: document facts do not match the documents");
  const bool with_positions = in.with_positions;
  uint64_t names_size = 0;
  uint64_t posting_count = 0;
  // This first pass totals key bytes and postings, because the impact-list section's offset and
  // size must be fixed before any token is merged.
  for (uint32_t t = 0; t < token_count; ++t) {
    names_size += table.key(t).size();
    posting_count += table.posting_count(t);
  }

  auto writers = create_bucket_writers(in.bucket_dir, in.with_index_files);
  if (!writers) return std::move(writers).error();
  const std::string dict_path = in.bucket_dir + "/" + kTokenDictionaryFileName;
  const std::string pos_path = in.bucket_dir + "/" + kWordPositionsFileName;
  auto dict = create_file(dict_path);
  if (!dict) return std::move(dict).error();
  // Impact lists are written straight to their final offset, which leaves room at the file start
  // for the head written after the merge.
  token_dictionary::ImpactListWriter impacts(
      in.impacts, dict->fd(),
      token_dictionary::impact_lists_offset(token_count, names_size, doc_count), posting_count);
  std::optional<FileHandle> pos;
  std::optional<token_dictionary::SectionWriter> facts_out;
  if (with_positions) {
    auto created = create_file(pos_path);
    if (!created) return std::move(created).error();
    pos.emplace(std::move(created).value());
    // Facts start right after the header space; the header itself is written at the end, once the
    // totals are known.
    facts_out.emplace(pos->fd(), kPosHeaderSize);
  }

  // The merge: every token once, to its bucket, its impact list and its facts.
  std::vector<uint32_t> order;  // tokens in key order
  order.reserve(token_count);
  std::vector<uint64_t> bin_offsets(token_count);
  RunMerger merger(
      table.runs(), [&table](uint32_t t) { return table.key(t); }, kRunReadBuffer);
  // Positions need facts from every run; otherwise the merger would hand out empty fact lists.
  if (with_positions && !merger.with_facts())
    return Error("word positions: a run was cut without facts");
  std::vector<uint32_t> docs;
  std::vector<uint32_t> facts;
  unsigned shown = 0;
  for (;;) {
    uint32_t t = 0;
    auto more = merger.next(t, docs, facts);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const std::string_view key = table.key(t);
    if (docs.size() != table.posting_count(t))
      return Error("token dictionary: a posting count changed while merged");
    // Same offset that write_entry records, kept per token for the dictionary rows.
    bin_offsets[t] = writers->bins[table.bucket(t)].size();
    if (auto r = write_entry(*writers, table.bucket(t), key, docs); !r) return r;
    if (auto r = impacts.add(key, docs); !r)
      return std::move(r).error().context("write " + dict_path);
    if (facts_out) {
      if (auto r = write_facts(*facts_out, facts); !r)
        return std::move(r).error().context("write " + pos_path);
    }
    order.push_back(t);
    // Progress in buckets' worth: with 1000 tokens, after 500 the share is 500*256/1000 = 128, so
    // buckets 0..127 have been reported. Each number is reported once, in order.
    const auto share = static_cast<unsigned>(order.size() * kLexicalBucketCount / token_count);
    for (; shown < share && shown < kLexicalBucketCount; ++shown) on_bucket(shown);
  }
  // Each token comes out of the merge at most once, so a shortfall means some token was in no run.
  if (order.size() != token_count) return Error("token dictionary: a token is in no run");
  // The runs are fully read, so their handles are released before the remaining writes.
  table.runs().clear();
  if (auto r = impacts.flush(); !r) return std::move(r).error().context("write " + dict_path);
  for (FileWriter& w : writers->bins) {
    if (auto r = w.close(); !r) return r;
  }
  for (FileWriter& w : writers->idxs) {
    if (auto r = w.close(); !r) return r;
  }
  // Rounding can stop short of 256, so the remaining bucket numbers are reported here.
  for (; shown < kLexicalBucketCount; ++shown) on_bucket(shown);

  std::vector<char> buffer(kHashReadChunk);
  std::vector<BucketFacts> buckets(kDictBuckets);
  for (unsigned b = 0; b < kDictBuckets; ++b) {
    // Bucket files are read back only after all writers are closed, so the bytes they see are
    // complete.
    auto facts_b = bucket_facts(in.bucket_dir + "/" + lexical_bucket_file_name(b), buffer);
    if (!facts_b) return std::move(facts_b).error();
    buckets[b] = *facts_b;
  }
  std::vector<TokenRow> rows;
  rows.reserve(token_count);
  // Rows follow merge order, which is key byte order.
  for (uint32_t t : order) {
    rows.push_back({table.key(t), bin_offsets[t], table.posting_count(t),
                    static_cast<uint8_t>(table.bucket(t))});
  }
  // Frees the per-token offsets before the head is built.
  bin_offsets = {};
  const token_dictionary::DictionaryParts parts{rows,    {},           in.impacts,
                                                buckets, in.docs_size, in.text_size};
  if (auto r = token_dictionary::write_dictionary_head(parts, dict->fd()); !r)
    return std::move(r).error().context("write " + dict_path);
  if (auto r = close_file(*dict, dict_path); !r) return r;
  // Without positions, there is no positions file to finish.
  if (!pos) return {};

  std::byte header[kPosHeaderSize];
  encode_pos_header({token_count, doc_count, posting_count, in.docs_size, in.text_size}, header);
  token_dictionary::SectionWriter head(pos->fd(), 0);
  Result<void> r = head.write(header, sizeof header);
  // The header is flushed first, then the facts' buffered tail; both must succeed before the file
  // is closed.
  if (r) r = head.flush();
  if (r) r = facts_out->flush();
  if (!r) return std::move(r).error().context("write " + pos_path);
  return close_file(*pos, pos_path);
}

}  // namespace mirta::index
