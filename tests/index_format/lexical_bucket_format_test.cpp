// The lexical bucket files as mirta-index writes them and the service reads them: the
// bucket of a token, the file names, every token's postings found by the service's
// lookup, and the ".idx" files of both sides byte for byte.
#include "index_format/lexical_bucket_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../index/index_fixture.h"
#include "base/little_endian.h"
#include "core_search/tokens.h"
#include "data/core_search_runtime.h"
#include "index_builder.h"
#include "index_format/manifest_format.h"
#include "lexical_files.h"
#include "posting_table.h"
#include "search/lexical_bucket.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::read_file;
using Postings = std::map<std::string, std::vector<uint32_t>>;

// The expected hashes are fixed numbers, so a change in the hash or in how the token's bytes are
// fed to it fails here. The bucket is the hash masked to its low 8 bits, which gives 0 to 255.
TEST(LexicalBucketFormat, BucketIsTheLowByteOfFnv1a32) {
  const struct {
    std::string_view token;
    uint32_t hash;
  } cases[] = {
      {"", 0x811C9DC5u},  // the offset basis
      {"a", 0xE40C292Cu},      {"abc", 0x1A47E90Bu},
      {"foobar", 0xBF9CF968u}, {"straße", 0x2626F818u},  // the bytes of UTF-8, not characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a_32(c.token), c.hash) << c.token;
    EXPECT_EQ(lexical_bucket_for_token(c.token), c.hash & 0xFF) << c.token;
  }
}

TEST(LexicalBucketFormat, FileNamesHaveThreeDigitsAsThePatternSays) {
  const struct {
    uint32_t bucket;
    std::string digits;
  } cases[] = {{0, "000"}, {7, "007"}, {11, "011"}, {211, "211"}, {255, "255"}};
  for (const auto& c : cases) {
    EXPECT_EQ(lexical_bucket_file_name(c.bucket), "core-search-lexical-b" + c.digits + ".bin");
    EXPECT_EQ(lexical_bucket_index_file_name(c.bucket),
              "core-search-lexical-b" + c.digits + ".idx");
    // The manifest's pattern names the same files.
    for (auto [pattern, name] :
         {std::pair{lexical_bucket_file_pattern(), lexical_bucket_file_name(c.bucket)},
          std::pair{lexical_bucket_index_file_pattern(),
                    lexical_bucket_index_file_name(c.bucket)}}) {
      const size_t at = pattern.find("{bucket:03}");
      ASSERT_NE(at, std::string::npos) << pattern;
      // 11 is the length of "{bucket:03}". Putting the zero-padded digits in its place must give
      // exactly the name that the name functions produce.
      EXPECT_EQ(pattern.replace(at, 11, c.digits), name);
    }
  }
}

// For example, a 3-byte key with 2 postings gives 6 + 3 + 4·2 = 17 bytes in ".bin" and 10 + 3 = 13
// bytes in ".idx". The last case uses `ull` so that 4 × 0xFFFFFFFF does not wrap in 32 bits.
TEST(LexicalBucketFormat, EntrySizes) {
  // ".bin": 6 + K + 4 N bytes; ".idx": 10 + K.
  const struct {
    uint64_t key_length;
    uint64_t count;
    uint64_t bin_size;
    uint64_t idx_size;
  } cases[] = {{0, 0, 6, 10},
               {3, 2, 17, 13},
               {kMaxKeyLength, 0xFFFFFFFFu, 6 + 65535 + 4 * 0xFFFFFFFFull, 65545}};
  for (const auto& c : cases) {
    EXPECT_EQ(bin_entry_size(c.key_length, c.count), c.bin_size);
    // The document numbers start after the 2-byte length, the key and the 4-byte count, so their
    // position is the entry size less 4 bytes per posting.
    EXPECT_EQ(bin_entry_docs_at(c.key_length), c.bin_size - 4 * c.count);
    EXPECT_EQ(idx_entry_size(c.key_length), c.idx_size);
    // The ".bin" offset is the last field of an ".idx" entry.
    EXPECT_EQ(idx_entry_offset_at(c.key_length), c.idx_size - kBinOffsetSize);
  }
}

// A key and the byte offset of its entry in the ".bin" file. `scan_bin` and `scan_idx` both
// produce these, so an ".idx" file can be compared with the ".bin" file it indexes.
struct IndexEntry {
  std::string key;
  uint64_t offset;
  bool operator==(const IndexEntry&) const = default;
};

// Walks a whole ".bin" file by the documented layout, adding its entries to `all`.
std::vector<IndexEntry> scan_bin(const fs::path& bin, uint32_t bucket, Postings& all) {
  const std::string bytes = read_file(bin);
  std::vector<IndexEntry> entries;
  size_t at = 0;
  // Each entry is a u16 key length, the key, a u32 count, and then `count` u32 document numbers.
  while (at < bytes.size()) {
    const size_t start = at;
    const uint16_t len = load_u16_le(bytes.data() + at);
    std::string key = bytes.substr(at + 2, len);
    // Every key stored in bucket `bucket`'s file must hash to that bucket.
    EXPECT_EQ(lexical_bucket_for_token(key), bucket) << key;
    const uint32_t count = load_u32_le(bytes.data() + at + 2 + len);
    at += 6 + len;
    std::vector<uint32_t> docs;
    for (uint32_t i = 0; i < count; ++i, at += 4) docs.push_back(load_u32_le(bytes.data() + at));
    // The postings must be strictly ascending: sorted, with no equal neighbours.
    EXPECT_TRUE(std::is_sorted(docs.begin(), docs.end()) &&
                std::adjacent_find(docs.begin(), docs.end()) == docs.end())
        << key;
    // `all` is shared across every bucket, so a key stored in two files fails here too.
    EXPECT_TRUE(all.emplace(key, std::move(docs)).second) << "key stored twice: " << key;
    entries.push_back({std::move(key), start});
  }
  // `at` must land exactly on the end of the file, so the last entry's length and count must
  // account for every remaining byte.
  EXPECT_EQ(at, bytes.size());
  return entries;
}

std::vector<IndexEntry> scan_idx(const fs::path& idx) {
  const std::string bytes = read_file(idx);
  std::vector<IndexEntry> entries;
  for (size_t at = 0; at < bytes.size();) {
    const uint16_t len = load_u16_le(bytes.data() + at);
    // An ".idx" entry is a u16 key length, the key, and a u64 offset into the ".bin" file, which
    // is 10 + len bytes in all.
    entries.push_back({bytes.substr(at + 2, len), load_u64_le(bytes.data() + at + 2 + len)});
    at += 10 + len;
  }
  return entries;
}

// The ".idx" the service derives from a copy of `bin` when none is there.
std::string service_index_of(const fs::path& bin, const fs::path& scratch) {
  // The service builds its ".idx" beside the copy in `scratch`, so the builder's own ".idx" is
  // never overwritten before the two are compared.
  const fs::path copy = scratch / bin.filename();
  fs::copy_file(bin, copy, fs::copy_options::overwrite_existing);
  const fs::path idx = fs::path(copy).replace_extension(".idx");
  auto built = search::build_lexical_bucket_index(copy.string(), idx.string());
  EXPECT_TRUE(built) << built.error().message();
  return read_file(idx);
}

class LexicalBucketRoundTrip : public index::ScratchDirTest {
 protected:
  fs::path scratch() const {
    // `create_directories` does nothing when the directory already exists, so this can be called
    // once per bucket.
    fs::create_directories(dir_ / "scratch");
    return dir_ / "scratch";
  }
};

TEST_F(LexicalBucketRoundTrip, EveryTokenReadsBackWithTheDocumentsThatHoldIt) {
  const auto docs = index::fixture_docs(3000);
  index::write_file(dir_ / "docs.jsonl", index::to_jsonl(docs));
  index::Progress quiet(false);
  auto summary = index::build_index(
      {(dir_ / "docs.jsonl").string(), (dir_ / "index").string(), true, "fixture"}, quiet);
  ASSERT_TRUE(summary) << summary.error().message();
  Postings expected;
  // `n` ascends, so each expected list holds document numbers in input order and ascending.
  for (uint32_t n = 0; n < docs.size(); ++n) {
    for (const std::string& t : core_search::query_tokens_for_and(docs[n].text))
      expected[t].push_back(n);
  }
  // The token count in the build summary must equal the number of distinct tokens.
  EXPECT_EQ(summary->tokens, expected.size());

  const fs::path buckets = dir_ / "index" / kLexicalBucketDirName;
  Postings stored;
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    const fs::path bin = buckets / lexical_bucket_file_name(b);
    const fs::path idx = buckets / lexical_bucket_index_file_name(b);
    // The ".idx" must list the ".bin" keys with their entry offsets in file order, and it must
    // match the service's own ".idx" byte for byte.
    EXPECT_EQ(scan_idx(idx), scan_bin(bin, b, stored)) << b;
    EXPECT_EQ(read_file(idx), service_index_of(bin, scratch())) << b;
  }
  // The union of all buckets must equal the expected postings, so no token is lost, added or split
  // between buckets.
  EXPECT_EQ(stored, expected);

  // The service's own lookup, through the manifest, agrees for every token.
  auto runtime = load_from_manifest((dir_ / "index" / kManifestFileName).string(),
                                    std::make_shared<IndexFileCache>());
  ASSERT_TRUE(runtime) << runtime.error().message();
  for (const auto& [token, postings] : expected) {
    auto got = search::read_token_postings(runtime->lexical_bucket_dir, token);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, postings) << token;
  }
}

// Field widths at their limits: the longest key a u16 length holds, a count and
// document numbers past 16 bits, keys that are not ASCII, and empty buckets.
TEST_F(LexicalBucketRoundTrip, EntriesAtTheLimitsOfTheirFields) {
  const std::string longest(kMaxKeyLength, 'k');
  const std::string greek = "\xCE\xB1\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1";
  index::PostingTable table;
  Postings expected;
  // 70000 is above 65535, so the count of "common" and the last document numbers need more than 16
  // bits.
  constexpr uint32_t kDocs = 70000;
  for (uint32_t d = 0; d < kDocs; ++d) {
    std::vector<std::string_view> tokens = {"common"};
    // The longest key appears only in doc 0, the multi-byte key in every seventh doc starting at
    // 3, and "last" only in doc 69999.
    if (d == 0) tokens.push_back(longest);
    if (d % 7 == 3) tokens.push_back(greek);
    if (d == kDocs - 1) tokens.push_back("last");
    table.add_document(tokens);
    for (std::string_view t : tokens) expected[std::string(t)].push_back(d);
  }
  // The table is finished before the buckets are written from it.
  ASSERT_TRUE(table.finish());
  const fs::path out = dir_ / "buckets";
  fs::create_directories(out);
  // The progress callback ignores its argument.
  ASSERT_TRUE(index::write_lexical_buckets(table, out.string(), true, [](unsigned) {}));

  for (const auto& [token, postings] : expected) {
    auto got = search::read_token_postings(out.string(), token);
    ASSERT_TRUE(got) << got.error().message();
    // Only the first 16 bytes of the key go into the message, so a failure does not print the
    // 65535-byte key.
    EXPECT_EQ(*got, postings) << token.substr(0, 16);
  }
  std::vector<uint64_t> bin_sizes(kLexicalBucketCount, 0);
  for (const auto& [token, postings] : expected) {
    // Each bucket's ".bin" size is the sum of its tokens' entry sizes. Buckets that get no token
    // expect 0, so their files must exist and be empty.
    bin_sizes[lexical_bucket_for_token(token)] += bin_entry_size(token.size(), postings.size());
  }
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    const fs::path bin = out / lexical_bucket_file_name(b);
    EXPECT_EQ(fs::file_size(bin), bin_sizes[b]) << b;
    EXPECT_EQ(read_file(out / lexical_bucket_index_file_name(b)), service_index_of(bin, scratch()))
        << b;
  }
}

}  // namespace
}  // namespace mirta::index_format
