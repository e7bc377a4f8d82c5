#include "search/attribute_mask.h"

#include <algorithm>

namespace mirta::search {

using namespace index_format;

namespace {

// The thread's bitmap over all documents: zero whenever no mask owns it.
struct MaskBits {
  std::vector<uint64_t> words;
  bool in_use = false;

  static MaskBits& get() {
    thread_local MaskBits bits;
    return bits;
  }
};

// The lists of the allowed values of one attribute, and how many documents they hold.
struct Chosen {
  std::vector<AttrEntry> entries;
  uint64_t docs = 0;
};

// The entries [first, first + count) of the file whose value `allowed` admits.
template <class Allowed>
bool choose(std::span<const std::byte> bytes, uint64_t first, uint32_t count, uint64_t elements,
            Allowed allowed, Chosen& out) {
  for (uint32_t i = 0; i < count; ++i) {
    const AttrEntry e =
        decode_attr_entry(bytes.data() + kAttrHeaderSize + (first + i) * kAttrEntrySize);
    if (e.first > elements || e.count > elements - e.first) return false;
    if (!allowed(e.value)) continue;
    out.entries.push_back(e);
    out.docs += e.count;
  }
  return true;
}

}  // namespace

void AttributeMask::build(IndexView& view, const SearchFilters& filters, uint64_t docs_size,
                          uint64_t most) {
  if (active_ || (!filters.has_attr1_set() && !filters.has_attr3_set())) return;
  MaskBits& bits = MaskBits::get();
  if (bits.in_use) return;
  const std::string path = view.lexical_bucket_dir() + "/" + kAttributeListsFileName;
  if (!view.exists(path)) return;
  auto mapped = view.file(path);
  if (!mapped) return;
  const std::span<const std::byte> bytes = (*mapped)->bytes();
  if (bytes.size() < kAttrHeaderSize || !attr_header_known(bytes.data())) return;
  const AttrHeader h = decode_attr_header(bytes.data());
  // The lists must be those of this docs file; the checks bound every later read.
  if (h.docs_size != docs_size || h.doc_count != docs_size / kSearchDocSize ||
      h.doc_count > (uint64_t{1} << 32) || h.attr1_values > 256 || h.attr3_values > 65536 ||
      attr_file_size(h) != bytes.size()) {
    return;
  }
  const uint64_t elements = 2 * h.doc_count;
  Chosen attr1;
  Chosen attr3;
  if (filters.has_attr1_set() &&
      !choose(
          bytes, 0, h.attr1_values, elements,
          [&](uint32_t v) { return v <= 255 && filters.allows_attr1(static_cast<uint8_t>(v)); },
          attr1)) {
    return;
  }
  if (filters.has_attr3_set() &&
      !choose(
          bytes, h.attr1_values, h.attr3_values, elements,
          [&](uint32_t v) { return v <= 0xFFFF && filters.allows_attr3(static_cast<uint16_t>(v)); },
          attr3)) {
    return;
  }
  const bool use_attr1 =
      filters.has_attr1_set() && (!filters.has_attr3_set() || attr1.docs <= attr3.docs);
  const Chosen& chosen = use_attr1 ? attr1 : attr3;
  if (chosen.docs * kMaskShare > h.doc_count || chosen.docs > most) return;

  const size_t words = static_cast<size_t>((h.doc_count + 63) / 64);
  if (bits.words.size() < words) bits.words.resize(words);
  bits.in_use = true;
  owns_bits_ = true;
  words_ = bits.words.data();
  word_count_ = words;
  const std::byte* docs =
      bytes.data() + kAttrHeaderSize + (uint64_t{h.attr1_values} + h.attr3_values) * kAttrEntrySize;
  uint64_t* const out = words_;
  for (const AttrEntry& e : chosen.entries) {
    const std::byte* list = docs + e.first * kAttrDocSize;
    for (uint32_t i = 0; i < e.count; ++i) {
      const uint32_t doc = load_u32_le(list + i * kAttrDocSize);
      if (doc >= h.doc_count) {  // a corrupt list: the records decide
        clear();
        return;
      }
      out[doc / 64] |= uint64_t{1} << (doc % 64);
    }
  }
  // Read from a file cut short meanwhile, the bits may be wrong.
  if ((*mapped)->damaged()) {
    clear();
    return;
  }
  active_ = true;
  doc_count_ = h.doc_count;
  admitted_ = chosen.docs;
  decides_all_ = !filters.box() && !(use_attr1 ? filters.has_attr3_set() : filters.has_attr1_set());
}

void AttributeMask::clear() {
  if (owns_bits_) {
    // Zeroing every word of the documents (a selective value spans most of them anyway)
    // leaves the bitmap clear, whatever the lists would read now.
    std::fill(words_, words_ + word_count_, uint64_t{0});
    MaskBits::get().in_use = false;
  }
  owns_bits_ = false;
  active_ = false;
  words_ = nullptr;
  word_count_ = 0;
}

void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates) {
  if (!mask.active()) return;
  const uint64_t n = mask.doc_count();
  // Numbers beyond the documents are kept: reading them fails as it would unfiltered.
  std::erase_if(candidates, [&](uint32_t doc) { return doc < n && !mask.has(doc); });
}

}  // namespace mirta::search
