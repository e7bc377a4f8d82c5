// The token dictionary: its header and token entries as encoded and decoded, and the
// file the build writes read back with the service's reader: every token in byte order
// with its postings, impact lists in score-room order, the documents' facts, and a
// reader that refuses damaged copies without crashing.
#include "index_format/token_dictionary_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "../index/index_fixture.h"
#include "built_index.h"
#include "core_search/tokens.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"
#include "search/completion_candidates.h"
#include "search/lexical_bucket.h"
#include "search/token_dictionary.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::fixture_docs;
using index::FixtureDoc;
using index::read_file;
using index::write_file;
using search::DictionaryToken;
using search::TokenDictionary;

std::string bytes_of(const std::byte* p, size_t n) {
  // The string is built from an explicit length so embedded NUL bytes are kept.
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(TokenDictionaryFormat, HeaderEncodesMagicVersionAndCounts) {
  // Distinct counts 1 to 5 make a swapped field show up, and the all-ones text_size checks the
  // full 64-bit width.
  const DictHeader header{1, 2, 3, 4, 5, ~uint64_t{0}};
  std::byte bytes[kDictHeaderSize];
  // Prefilling with 0xAB makes any byte the encoder leaves unwritten fail the 16-byte comparison.
  std::fill(std::begin(bytes), std::end(bytes), std::byte{0xAB});
  encode_dict_header(header, bytes);
  // Magic, version, and zeros up to the first count.
  EXPECT_EQ(bytes_of(bytes, 16), std::string("MIRTADIC\x01\0\0\0\0\0\0\0", 16));
  EXPECT_TRUE(dict_magic_matches(bytes));
  EXPECT_TRUE(dict_version_matches(bytes));
  const DictHeader back = decode_dict_header(bytes);
  EXPECT_EQ(back.token_count, 1u);
  EXPECT_EQ(back.doc_count, 2u);
  EXPECT_EQ(back.names_size, 3u);
  EXPECT_EQ(back.impact_count, 4u);
  EXPECT_EQ(back.docs_size, 5u);
  EXPECT_EQ(back.text_size, ~uint64_t{0});

  // Magic and version are checked separately: a changed first byte fails only the magic check, and
  // version 2 fails the version check.
  bytes[0] = std::byte{'m'};
  EXPECT_FALSE(dict_magic_matches(bytes));
  bytes[kDictVersionAt] = std::byte{2};
  EXPECT_FALSE(dict_version_matches(bytes));
}

TEST(TokenDictionaryFormat, TokenEntriesRoundTripWithZeroPadding) {
  // The cases are the all-zero default, every field at an all-ones value, and a bin_offset with
  // eight distinct bytes, so a byte-order slip shows.
  const DictTokenEntry cases[] = {
      {},
      {~uint64_t{0}, ~uint64_t{0}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 255},
      {0x0102030405060708ull, 9, 10, 11, 12, 13},
  };
  for (const DictTokenEntry& e : cases) {
    std::byte bytes[kDictTokenEntrySize];
    std::fill(std::begin(bytes), std::end(bytes), std::byte{0xAB});
    encode_dict_token_entry(e, bytes);
    // The unused tail is zero, so equal inputs give equal files.
    for (size_t i = kDictEntryBucketAt + 1; i < kDictTokenEntrySize; ++i) {
      EXPECT_EQ(bytes[i], std::byte{0}) << i;
    }
    const DictTokenEntry back = decode_dict_token_entry(bytes);
    EXPECT_EQ(back.bin_offset, e.bin_offset);
    EXPECT_EQ(back.impact_start, e.impact_start);
    EXPECT_EQ(back.name_offset, e.name_offset);
    EXPECT_EQ(back.count, e.count);
    EXPECT_EQ(back.name_length, e.name_length);
    EXPECT_EQ(back.bucket, e.bucket);
  }
}

class TokenDictionaryTest : public index::ScratchDirTest {
 protected:
  void build(const std::vector<FixtureDoc>& docs) {
    // The documents are kept so tests can derive expected tokens and facts from their texts.
    docs_ = docs;
    bytes_ = read_file(build_fixture_index(dir_, docs) / kTokenDictionaryFileName);
  }
  fs::path buckets() const { return dir_ / "index" / kLexicalBucketDirName; }
  // The built index as a request of the service sees it.
  IndexView view() {
    return cache_.view((dir_ / "index" / kDocsFileName).string(),
                       (dir_ / "index" / kTextFileName).string(), buckets().string());
  }
  std::span<const std::byte> span() const {
    return std::as_bytes(std::span(bytes_.data(), bytes_.size()));
  }

  std::vector<FixtureDoc> docs_;
  std::string bytes_;
  IndexFileCache cache_;
};

TEST_F(TokenDictionaryTest, HoldsEveryTokenInByteOrderWithItsPostings) {
  build(fixture_docs(400));
  auto dict = TokenDictionary::parse(span());
  ASSERT_TRUE(dict) << dict.error().message();
  std::map<std::string, std::vector<uint32_t>> expected;
  for (uint32_t n = 0; n < docs_.size(); ++n) {
    // The std::map orders names by unsigned byte comparison, so walking it keeps step with token
    // indexes 0, 1, 2 and so on in the dictionary. Each posting list ascends because n only grows.
    for (const auto& t : core_search::query_tokens_for_and(docs_[n].text)) expected[t].push_back(n);
  }
  ASSERT_EQ(dict->token_count(), expected.size());
  EXPECT_EQ(dict->doc_count(), docs_.size());
  // The stored sizes of the docs, text and every bucket file must match the files of this build.
  EXPECT_EQ(dict->docs_size(), fs::file_size(dir_ / "index" / kDocsFileName));
  EXPECT_EQ(dict->text_size(), fs::file_size(dir_ / "index" / kTextFileName));
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    EXPECT_EQ(dict->bucket_size(b), fs::file_size(buckets() / lexical_bucket_file_name(b)));
  }
  IndexView index = view();
  uint64_t i = 0;
  for (const auto& [name, docs] : expected) {
    auto t = dict->token(i++);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->name, name);
    EXPECT_EQ(t->count, docs.size());
    std::vector<uint32_t> read;
    // Postings are read through the view from the bucket files and must equal those derived from
    // the texts.
    ASSERT_TRUE(search::read_dictionary_postings(*dict, index, *t, read));
    EXPECT_EQ(read, docs) << name;
    // The impact list: the same documents, by falling key, then ascending number.
    std::vector<uint32_t> impact;
    std::vector<int64_t> keys;
    for (uint32_t k = 0; k < t->count; ++k) {
      impact.push_back(dict->impact_at(*t, k));
      auto info = dict->doc_info(impact.back());
      ASSERT_TRUE(info);
      const uint32_t repeats = dict->impact_repeats_at(*t, k);
      // The repeats stored at an impact entry never exceed the document's extra repeats.
      EXPECT_LE(repeats, doc_info_extra_repeats(*info));
      // Each entry's key comes from the document's character count and the repeats stored at that
      // entry.
      keys.push_back(impact_key(doc_info_chars(*info), repeats, 1));
    }
    for (size_t k = 1; k < keys.size(); ++k) {
      // Keys must fall strictly, with ties ordered by ascending document number, so no document
      // appears twice.
      EXPECT_TRUE(keys[k - 1] > keys[k] || (keys[k - 1] == keys[k] && impact[k - 1] < impact[k]))
          << name;
    }
    std::sort(impact.begin(), impact.end());
    // Once sorted, the impact list holds exactly the posting documents.
    EXPECT_EQ(impact, docs) << name;
    auto found = dict->find(name);
    // find returns a nested optional: the outer one is success, the inner one is presence. The
    // index must be i - 1 because i was already advanced.
    ASSERT_TRUE(found && *found && **found == i - 1) << name;
  }
  auto absent = dict->find("zzzz-not-a-token");
  // A token that is not present is still a successful lookup, but with an empty inner value.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(TokenDictionaryTest, DocumentFactsAreCharactersAndMostRepeats) {
  std::vector<FixtureDoc> docs = {{1, 0, 0, -1, -1, -1, "Straße straße STRASSE"},
                                  {2, 0, 0, -1, -1, -1, "a a a b"},
                                  {3, 0, 0, -1, -1, -1, "ring ring ring ring ring ring ring"},
                                  {4, 0, 0, -1, -1, -1, ""},
                                  {5, 0, 0, -1, -1, -1, "日本 日本"},
                                  {6, 0, 0, -1, -1, -1, "Berlin Mitte, Berlin"}};
  build(docs);
  auto dict = TokenDictionary::parse(span());
  ASSERT_TRUE(dict) << dict.error().message();
  // Characters are code points of the whole text, spaces included. For example, "Straße straße
  // STRASSE" gives 6+1+6+1+7 = 21, and seven "ring" words give 7×4 + 6 = 34.
  const uint32_t chars[] = {21, 7, 34, 0, 5, 20};
  // "ring" occurs 7 times, so it has 6 extra repeats, capped to 4. "straße" twice gives 1, because
  // STRASSE lowers to the separate token "strasse". "a a a" adds nothing.
  const uint32_t repeats[] = {1, 0, 4, 0, 1, 1};  // one-character words are no tokens; capped at 4
  for (uint32_t n = 0; n < docs.size(); ++n) {
    auto info = dict->doc_info(n);
    ASSERT_TRUE(info);
    EXPECT_EQ(doc_info_chars(*info), chars[n]) << n;
    EXPECT_EQ(doc_info_extra_repeats(*info), repeats[n]) << n;
  }
  // Only documents 0 to 5 exist, so index 6 is refused.
  EXPECT_FALSE(dict->doc_info(6));
  // First characters of every word, one-character words included.
  EXPECT_EQ(dict->doc_initials(0), word_initial_bit(U's'));
  EXPECT_EQ(dict->doc_initials(1), word_initial_bit(U'a') | word_initial_bit(U'b'));
  EXPECT_EQ(dict->doc_initials(3), 0u);
  EXPECT_EQ(dict->doc_initials(4), word_initial_bit(U'日'));
  EXPECT_EQ(dict->doc_initials(5), word_initial_bit(U'b') | word_initial_bit(U'm'));
  // Per list entry: the repeats of the document's tokens that begin with the same two
  // characters (strasse shares straße's; mitte shares none of berlin's).
  const std::map<std::pair<std::string, uint32_t>, uint32_t> class_repeats = {
      {{"straße", 0}, 1}, {{"strasse", 0}, 1}, {{"ring", 2}, 4},
      {{"日本", 4}, 1},   {{"berlin", 5}, 1},  {{"mitte", 5}, 0}};
  for (const auto& [entry, want] : class_repeats) {
    auto at = dict->find(entry.first);
    ASSERT_TRUE(at && *at) << entry.first;
    auto t = dict->token(**at);
    ASSERT_TRUE(t);
    bool seen = false;
    for (uint32_t k = 0; k < t->count; ++k) {
      // The document is found by scanning the token's impact list, and seen proves it was there.
      if (dict->impact_at(*t, k) != entry.second) continue;
      seen = true;
      EXPECT_EQ(dict->impact_repeats_at(*t, k), want) << entry.first;
    }
    EXPECT_TRUE(seen) << entry.first;
  }
}

TEST_F(TokenDictionaryTest, PrefixRangesAreTheTokensThatStartWithThePrefix) {
  build(fixture_docs(400));
  auto dict = TokenDictionary::parse(span());
  ASSERT_TRUE(dict);
  std::vector<std::string> names;
  for (uint64_t i = 0; i < dict->token_count(); ++i) names.emplace_back(dict->token(i)->name);
  // The empty prefix matches every token, while "zzzzz" and "\xff" check the end of the byte
  // order.
  std::vector<std::string> prefixes = {"", "a", "zzzzz", "\xff"};
  for (const auto& n : names) {
    // Every prefix of every token name is also tried.
    for (size_t len = 1; len <= n.size(); ++len) prefixes.push_back(n.substr(0, len));
  }
  for (const auto& p : prefixes) {
    auto range = dict->prefix_range(p);
    ASSERT_TRUE(range);
    // The expected range is half-open: from the first matching index to one past the last.
    uint64_t first = names.size(), last = 0;
    for (uint64_t i = 0; i < names.size(); ++i) {
      if (names[i].starts_with(p)) {
        first = std::min(first, i);
        last = i + 1;
      }
    }
    // When nothing matches, only an empty range is required, wherever the reader places it.
    if (first == names.size()) first = last = range->first;
    EXPECT_EQ(*range, std::make_pair(first, last)) << p;
  }
}

TEST_F(TokenDictionaryTest, DamagedCopiesAreRefusedOrReadWithinBounds) {
  build(fixture_docs(60));
  ASSERT_TRUE(TokenDictionary::parse(span()));
  // Every truncation fails the size check.
  for (size_t len = 0; len < bytes_.size(); ++len) {
    const auto cut = std::as_bytes(std::span(bytes_.data(), len));
    auto dict = TokenDictionary::parse(cut);
    ASSERT_FALSE(dict) << len;
    EXPECT_TRUE(dict.error().message().starts_with(search::kDictionaryCorrupt));
  }
  // Flipped bytes: whatever parses must answer every lookup within its bytes (the
  // sanitizer build checks the reads).
  IndexView index = view();
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string copy = bytes_;
    // A fixed seed makes the 300 rounds repeatable; each round overwrites four random positions,
    // which may coincide.
    for (int k = 0; k < 4; ++k) copy[rng() % copy.size()] = static_cast<char>(rng());
    auto dict = TokenDictionary::parse(std::as_bytes(std::span(copy.data(), copy.size())));
    // Refused copies are skipped. Accepted ones are driven through find, prefix_range,
    // choose_completions, postings reads and an impact merge, whose results are ignored.
    if (!dict) continue;
    for (const char* probe : {"be", "st", "ma", "zz"}) {
      (void)dict->find(probe);
      auto range = dict->prefix_range(probe);
      if (!range || range->first >= range->second) continue;
      auto chosen = search::choose_completions(*dict, range->first, range->second);
      if (!chosen) continue;
      for (const DictionaryToken& t : *chosen) {
        std::vector<uint32_t> postings;
        (void)search::read_dictionary_postings(*dict, index, t, postings);
      }
      auto merge = search::ImpactMerge::start(*dict, *chosen);
      search::ImpactCandidate c;
      // The loop stops when the merge failed to start, when next fails, or when it reports no more
      // candidates.
      while (merge) {
        auto more = merge->next(c);
        if (!more || !*more) break;
      }
    }
  }
}

TEST_F(TokenDictionaryTest, AHugeCountInTheHeaderIsRefused) {
  build(fixture_docs(10));
  for (size_t at : {kDictTokenCountAt, kDictDocCountAt, kDictNamesSizeAt, kDictImpactCountAt}) {
    std::string copy = bytes_;
    // Each 8-byte count becomes seven zeros with 0x40 at offset 7, which the parser must refuse
    // for every one of the four fields.
    for (size_t i = 0; i < 8; ++i) copy[at + i] = static_cast<char>(i == 7 ? 0x40 : 0);
    auto dict = TokenDictionary::parse(std::as_bytes(std::span(copy.data(), copy.size())));
    EXPECT_FALSE(dict) << at;
  }
}

}  // namespace
}  // namespace mirta::index_format
