// The attribute lists: the file the build writes, read back by its layout, holds every
// document once per attribute, in the list of its own value, ascending; the header names
// the docs file it belongs to.
#include "index_format/attribute_lists_format.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../index/index_fixture.h"
#include "built_index.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::FixtureDoc;

// Each header field is set at or past a width limit: a document count above the signed 32-bit
// range, a docs size of all ones, and 256 and 65536 values for the two attributes, so a narrower
// field in the encoder or decoder would not round-trip.
TEST(AttributeListsFormat, HeaderAndEntriesRoundTrip) {
  const AttrHeader header{4000000000u, ~uint64_t{0}, 256, 65536};
  std::byte bytes[kAttrHeaderSize];
  encode_attr_header(header, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 12),
            std::string("MIRTAATR\x01\0\0\0", 12));
  EXPECT_TRUE(attr_header_known(bytes));
  const AttrHeader back = decode_attr_header(bytes);
  EXPECT_EQ(back.doc_count, 4000000000u);
  EXPECT_EQ(back.docs_size, ~uint64_t{0});
  EXPECT_EQ(back.attr1_values, 256u);
  EXPECT_EQ(back.attr3_values, 65536u);
  // The expected size is the header, one entry per value in both tables, and 8 bytes per document,
  // which is one 4-byte document number in each attribute's list. The 8 is multiplied as a
  // uint64_t because 8 × 4000000000 = 32000000000 does not fit in 32 bits.
  EXPECT_EQ(attr_file_size(back),
            kAttrHeaderSize + (256 + 65536) * kAttrEntrySize + 8 * uint64_t{4000000000u});
  // Only the version byte changes here, so the rejection shows that the version alone makes a
  // header unknown.
  bytes[kAttrVersionAt] = std::byte{2};
  EXPECT_FALSE(attr_header_known(bytes));

  std::byte entry[kAttrEntrySize];
  // The entry's fields are at their limits: the largest 16-bit value, the largest 32-bit count,
  // and a first index of 8000000000 that needs more than 32 bits.
  encode_attr_entry({65535, 4294967295u, 8000000000u}, entry);
  const AttrEntry e = decode_attr_entry(entry);
  EXPECT_EQ(e.value, 65535u);
  EXPECT_EQ(e.count, 4294967295u);
  EXPECT_EQ(e.first, 8000000000u);
}

class AttributeListsFileTest : public index::ScratchDirTest {
 protected:
  // Returns the raw bytes of the attribute lists file from a fixture build under `dir_`.
  std::string build(const std::vector<FixtureDoc>& docs) {
    return index::read_file(build_fixture_index(dir_, docs) / kAttributeListsFileName);
  }
};

TEST_F(AttributeListsFileTest, EveryDocumentIsInTheListOfItsValue) {
  std::vector<FixtureDoc> docs = index::fixture_docs(400);
  // Doc 1 gets the highest attr1 value. Doc 2 gets the highest attr3 value short of 65535, which
  // stands for an absent attr3.
  docs[1].attr1 = 255;
  docs[2].attr3 = 65534;
  const std::string file = build(docs);
  const auto* p = reinterpret_cast<const std::byte*>(file.data());
  ASSERT_GE(file.size(), kAttrHeaderSize);
  ASSERT_TRUE(attr_header_known(p));
  const AttrHeader h = decode_attr_header(p);
  EXPECT_EQ(h.doc_count, docs.size());
  // The header's docs size must equal the size of the docs file from the same build, which is how
  // the lists name the docs file they belong to.
  EXPECT_EQ(h.docs_size, fs::file_size(dir_ / "index" / kDocsFileName));
  // This is an ASSERT because `read` below walks the file using the header's counts.
  ASSERT_EQ(attr_file_size(h), file.size());

  // Absent attributes are stored as 0 (attr1) and 65535 (attr3).
  std::map<uint32_t, std::vector<uint32_t>> want1;
  std::map<uint32_t, std::vector<uint32_t>> want3;
  for (uint32_t d = 0; d < docs.size(); ++d) {
    // Documents are pushed in ascending `d`, so each expected list is already ascending and can be
    // compared with the map that `read` builds.
    want1[docs[d].attr1 < 0 ? 0 : docs[d].attr1].push_back(d);
    want3[docs[d].attr3 < 0 ? 65535 : docs[d].attr3].push_back(d);
  }
  // Document numbers sit after the header and both entry tables. Each entry's `first` indexes this
  // area in `kAttrDocSize` steps.
  const std::byte* lists = p + kAttrHeaderSize + (h.attr1_values + h.attr3_values) * kAttrEntrySize;
  // `read` decodes `entries` consecutive entries starting at entry number `first_entry`, and
  // gathers each entry's `count` document numbers under its value.
  const auto read = [&](uint64_t first_entry, uint32_t entries) {
    std::map<uint32_t, std::vector<uint32_t>> got;
    for (uint32_t i = 0; i < entries; ++i) {
      const AttrEntry e =
          decode_attr_entry(p + kAttrHeaderSize + (first_entry + i) * kAttrEntrySize);
      // The comparison is strict, so a value listed twice fails this check as well as one out of
      // order.
      EXPECT_TRUE(got.empty() || got.rbegin()->first < e.value) << "values ascend";
      auto& docs_of = got[e.value];
      for (uint32_t k = 0; k < e.count; ++k) {
        docs_of.push_back(load_u32_le(lists + (e.first + k) * kAttrDocSize));
      }
    }
    return got;
  };
  // The attr1 table takes entries 0 to attr1_values − 1, and the attr3 table follows straight
  // after it.
  EXPECT_EQ(read(0, h.attr1_values), want1);
  EXPECT_EQ(read(h.attr1_values, h.attr3_values), want3);
}

TEST_F(AttributeListsFileTest, AnEmptyIndexHasNoLists) {
  const std::string file = build({});
  const auto* p = reinterpret_cast<const std::byte*>(file.data());
  // With no documents the file is the header alone: no entries and no document numbers.
  ASSERT_EQ(file.size(), kAttrHeaderSize);
  const AttrHeader h = decode_attr_header(p);
  EXPECT_EQ(h.doc_count, 0u);
  EXPECT_EQ(h.attr1_values + h.attr3_values, 0u);
}

}  // namespace
}  // namespace mirta::index_format
