/*
 * Turns the attr1 and attr3 values recorded per document into the attribute lists file. For each
 * attribute, a counting sort groups document numbers by value, giving one entry per value present
 * and one ascending list per entry. The file holds the header, all attr1 entries then all attr3
 * entries, and the attr1 lists then the attr3 lists. Every document has one attr1, so the attr3
 * lists' offsets start at doc_count.
 */
#include "attribute_lists_writer.h"

#include "file_writer.h"
#include "index_format/attribute_lists_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kAttrWriteBuffer = 1024 * 1024;

// One attribute's entries and lists: a counting sort of the document numbers by value,
// which keeps each list ascending. `first` numbers elements from `base` on.
template <class Value>
void group_by_value(const std::vector<Value>& values, uint64_t base,
                    std::vector<AttrEntry>& entries, std::vector<uint32_t>& docs) {
  // One counter per possible value: 256 for uint8_t, 65536 for uint16_t. E.g. values {2, 0, 2}
  // give entries (0, 1, base) and (2, 2, base + 1), and docs [1, 0, 2].
  std::vector<uint64_t> counts(size_t{1} << (8 * sizeof(Value)), 0);
  for (const Value v : values) ++counts[v];
  std::vector<uint64_t> next(counts.size(), 0);
  uint64_t at = 0;
  for (size_t v = 0; v < counts.size(); ++v) {
    if (counts[v] == 0) continue;
    entries.push_back({static_cast<uint32_t>(v), static_cast<uint32_t>(counts[v]), base + at});
    next[v] = at;
    at += counts[v];
  }
  docs.resize(values.size());
  for (size_t doc = 0; doc < values.size(); ++doc) {
    // Documents are visited in ascending order, so each value's slice fills in ascending order.
    docs[next[values[doc]]++] = static_cast<uint32_t>(doc);
  }
}

}  // namespace

Result<void> write_attribute_lists(const AttributeRecorder& attrs, uint64_t docs_size,
                                   const std::string& dir) {
  const uint64_t doc_count = attrs.attr1().size();
  std::vector<AttrEntry> attr1_entries;
  std::vector<AttrEntry> attr3_entries;
  std::vector<uint32_t> attr1_docs;
  std::vector<uint32_t> attr3_docs;
  group_by_value(attrs.attr1(), 0, attr1_entries, attr1_docs);
  group_by_value(attrs.attr3(), doc_count, attr3_entries, attr3_docs);

  auto out = FileWriter::create(dir + "/" + kAttributeListsFileName, kAttrWriteBuffer);
  if (!out) return std::move(out).error();
  std::byte header[kAttrHeaderSize];
  encode_attr_header({doc_count, docs_size, static_cast<uint32_t>(attr1_entries.size()),
                      static_cast<uint32_t>(attr3_entries.size())},
                     header);
  if (auto r = out->write({reinterpret_cast<const char*>(header), sizeof header}); !r) return r;
  std::byte entry[kAttrEntrySize];
  for (const auto* entries : {&attr1_entries, &attr3_entries}) {
    for (const AttrEntry& e : *entries) {
      encode_attr_entry(e, entry);
      if (auto r = out->write({reinterpret_cast<const char*>(entry), sizeof entry}); !r) return r;
    }
  }
  for (const auto* docs : {&attr1_docs, &attr3_docs}) {
    for (const uint32_t d : *docs) {
      if (auto r = out->write_u32(d); !r) return r;
    }
  }
  return out->close();
}

}  // namespace mirta::index
