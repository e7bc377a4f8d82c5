/*
 * Writes the token dictionary and, when the recorder is complete, the word positions file from a
 * finished posting table. It replays each bucket's layout to learn where every token's entry
 * starts, checks that layout against the size of the bucket file on disk while hashing it, then
 * sorts the tokens by key bytes into rows and passes them with a postings callback to the shared
 * dictionary writer. write_file wraps each output so that an error names the file.
 */
#include "token_dictionary_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "base/file_handle.h"
#include "index_format/fnv1a.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/dictionary_writer.h"

namespace mirta::index {

using namespace index_format;
using token_dictionary::BucketFacts;
using token_dictionary::TokenRow;

namespace {

constexpr size_t kHashReadChunk = 1024 * 1024;

}  // namespace

// What the dictionary was built against.
Result<BucketFacts> bucket_facts(const std::string& path, std::vector<char>& buffer) {
  // Hashes the whole bucket file with FNV-1a in reads of buffer size, counting its bytes as it
  // goes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno).context("open " + path);
  // The handle closes the descriptor on every return path.
  const FileHandle file(fd);
  BucketFacts facts;
  Fnv1a64 hash;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno).context("read " + path);
    }
    if (n == 0) break;
    hash.add(buffer.data(), static_cast<size_t>(n));
    facts.size += static_cast<uint64_t>(n);
  }
  facts.hash = hash.value();
  return facts;
}

Result<void> write_file(const std::string& path, const std::function<Result<void>(int)>& fill) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + path);
  FileHandle file(fd);
  if (auto r = fill(fd); !r) return std::move(r).error().context("write " + path);
  // release() takes the descriptor from the handle, so close runs here exactly once and its result
  // is checked.
  if (::close(file.release()) != 0) return Error::from_errno(errno).context("close " + path);
  return {};
}

Result<void> write_token_dictionary(const DictionaryInputs& in) {
  const PostingTable& table = in.table;
  const uint64_t token_count = table.token_count();
  // The impacts hold one entry per document; a mismatch means the recorder and the table saw
  // different documents.
  if (in.impacts.size() != table.document_count())
    return Error("token dictionary: document facts do not match the documents");

  // Where each token's entry starts in its bucket file, replaying the bucket layout.
  std::vector<uint64_t> bin_offsets(token_count);
  std::vector<char> buffer(kHashReadChunk);
  std::vector<BucketFacts> buckets(kDictBuckets);
  // Offsets restart at 0 in each bucket, where entries lie back to back in the table's bucket
  // order; a token's offset is the sum of the sizes before it. Entries of 20 and 36 bytes put the
  // third token at 56.
  for (unsigned b = 0; b < kDictBuckets; ++b) {
    uint64_t offset = 0;
    for (uint32_t t : table.bucket_tokens(b)) {
      bin_offsets[t] = offset;
      offset += bin_entry_size(table.key(t).size(), table.postings(t).size());
    }
    auto facts = bucket_facts(in.bucket_dir + "/" + lexical_bucket_file_name(b), buffer);
    if (!facts) return std::move(facts).error();
    // A size other than the replayed total means the bucket file was not written from this table,
    // and every offset into it would be wrong.
    if (facts->size != offset)
      return Error("token dictionary: bucket file " + std::to_string(b) +
                   " has an unexpected size");
    buckets[b] = *facts;
  }

  std::vector<uint32_t> order(token_count);
  for (uint32_t t = 0; t < token_count; ++t) order[t] = t;
  // Sorting by key bytes gives the dictionary's row order.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return table.key(a) < table.key(b); });
  std::vector<TokenRow> rows;
  rows.reserve(token_count);
  for (uint32_t t : order) {
    const std::string_view key = table.key(t);
    rows.push_back({key, bin_offsets[t], static_cast<uint32_t>(table.postings(t).size()),
                    static_cast<uint8_t>(lexical_bucket_for_token(key))});
  }
  // The offsets are now held in the rows, so this vector is released before the writer runs.
  bin_offsets = {};

  // Row numbers index order, so the callback maps a row back to its token number.
  const token_dictionary::PostingsFn postings = [&](size_t row, std::vector<uint32_t>& out) {
    const auto list = table.postings(order[row]);
    out.assign(list.begin(), list.end());
    return Result<void>();
  };
  const token_dictionary::DictionaryParts parts{rows,    postings,     in.impacts,
                                                buckets, in.docs_size, in.text_size};
  if (auto r =
          write_file(in.bucket_dir + "/" + kTokenDictionaryFileName,
                     [&](int fd) { return token_dictionary::write_token_dictionary(parts, fd); });
      !r)
    return r;
  // An incomplete recorder yields no positions file; the dictionary already written stands on its
  // own.
  if (!in.positions.complete()) return {};
  if (in.positions.size() != table.document_count())
    return Error("word positions: document facts do not match the documents");
  const token_dictionary::WordPositionParts positions{token_count, postings, in.positions,
                                                      in.docs_size, in.text_size};
  return write_file(in.bucket_dir + "/" + kWordPositionsFileName,
                    [&](int fd) { return token_dictionary::write_word_positions(positions, fd); });
}

}  // namespace mirta::index
