#include "search/attribute_mask.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "search/spatial_index.h"

namespace mirta::search {

using namespace index_format;

namespace {

// The attribute lists a thread's bitmap was last set from: a client mostly repeats its
// filter (a country, a kind of place), so those bits stay between requests and the next
// mask from the same lists of the same file costs nothing to make. The file is only
// watched, so an index swapped out is unmapped as before.
struct KeptMask {
  std::weak_ptr<const MappedFile> file;
  const MappedFile* file_at = nullptr;
  uint64_t docs_size = 0;
  bool attr1 = false;
  std::vector<uint32_t> values;  // of the lists, ascending
  uint64_t admitted = 0;
};

// The thread's bitmap over all documents: zero whenever no mask owns it, but for the
// bits of `kept`.
struct MaskBits {
  std::vector<uint64_t> words;
  bool in_use = false;
  std::optional<KeptMask> kept;
  size_t kept_words = 0;  // the words `kept` may have set

  static MaskBits& get() {
    thread_local MaskBits bits;
    return bits;
  }

  void drop_kept() {
    if (!kept) return;
    std::fill(words.begin(), words.begin() + static_cast<ptrdiff_t>(kept_words), uint64_t{0});
    kept.reset();
    kept_words = 0;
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

namespace {

// The attr1 or attr3 set of `filters` that fewer documents hold, through the lists of
// `view` made for a docs file of `docs_size` bytes; nullopt without usable lists.
struct AttributeChoice {
  std::shared_ptr<const MappedFile> file;
  const std::byte* docs = nullptr;  // the lists
  Chosen chosen;
  bool attr1 = false;
};

std::optional<AttributeChoice> choose_attribute(IndexView& view, const SearchFilters& filters,
                                                uint64_t docs_size) {
  if (!filters.has_attr1_set() && !filters.has_attr3_set()) return std::nullopt;
  const std::string path = view.lexical_bucket_dir() + "/" + kAttributeListsFileName;
  auto mapped = view.file(path);  // missing in an index built before the lists
  if (!mapped) return std::nullopt;
  const std::span<const std::byte> bytes = (*mapped)->bytes();
  if (bytes.size() < kAttrHeaderSize || !attr_header_known(bytes.data())) return std::nullopt;
  const AttrHeader h = decode_attr_header(bytes.data());
  // The lists must be those of this docs file; the checks bound every later read.
  if (h.docs_size != docs_size || h.doc_count != docs_size / view.docs_layout().record_size ||
      h.doc_count > (uint64_t{1} << 32) || h.attr1_values > 256 || h.attr3_values > 65536 ||
      attr_file_size(h) != bytes.size()) {
    return std::nullopt;
  }
  const uint64_t elements = 2 * h.doc_count;
  Chosen attr1;
  Chosen attr3;
  if (filters.has_attr1_set() &&
      !choose(
          bytes, 0, h.attr1_values, elements,
          [&](uint32_t v) { return v <= 255 && filters.allows_attr1(static_cast<uint8_t>(v)); },
          attr1)) {
    return std::nullopt;
  }
  if (filters.has_attr3_set() &&
      !choose(
          bytes, h.attr1_values, h.attr3_values, elements,
          [&](uint32_t v) { return v <= 0xFFFF && filters.allows_attr3(static_cast<uint16_t>(v)); },
          attr3)) {
    return std::nullopt;
  }
  AttributeChoice choice;
  choice.attr1 = filters.has_attr1_set() && (!filters.has_attr3_set() || attr1.docs <= attr3.docs);
  choice.chosen = std::move(choice.attr1 ? attr1 : attr3);
  choice.docs =
      bytes.data() + kAttrHeaderSize + (uint64_t{h.attr1_values} + h.attr3_values) * kAttrEntrySize;
  choice.file = std::move(*mapped);
  return choice;
}

// The spatial index of `view` when it holds every document of a docs file of
// `docs_size` bytes: a document it leaves out (a position off the globe) may still pass
// a box that reaches past the antimeridian's longitudes.
std::optional<SpatialIndex> complete_spatial_index(IndexView& view, uint64_t docs_size,
                                                   std::shared_ptr<const MappedFile>& file) {
  const std::string path = view.lexical_bucket_dir() + "/" + kSpatialIndexFileName;
  auto mapped = view.file(path);
  if (!mapped) return std::nullopt;
  auto index = SpatialIndex::parse((*mapped)->bytes());
  if (!index || index->docs_size() != docs_size ||
      index->count() != docs_size / view.docs_layout().record_size) {
    return std::nullopt;
  }
  file = std::move(*mapped);
  return std::move(*index);
}

}  // namespace

namespace {

// Whether the thread's kept bits are those of `choice`'s lists.
bool kept_matches(const MaskBits& bits, const AttributeChoice& choice, uint64_t docs_size) {
  if (!bits.kept) return false;
  const KeptMask& k = *bits.kept;
  if (k.file_at != choice.file.get() || k.file.expired() || k.docs_size != docs_size ||
      k.attr1 != choice.attr1 || k.values.size() != choice.chosen.entries.size()) {
    return false;
  }
  for (size_t i = 0; i < k.values.size(); ++i) {
    if (k.values[i] != choice.chosen.entries[i].value) return false;
  }
  return true;
}

}  // namespace

void AttributeMask::build(IndexView& view, const SearchFilters& filters, uint64_t docs_size,
                          uint64_t most, uint64_t share, uint64_t coarse_slack) {
  if (active_) return;
  MaskBits& bits = MaskBits::get();
  if (bits.in_use) return;
  const uint64_t doc_count = docs_size / view.docs_layout().record_size;
  if (doc_count > (uint64_t{1} << 32)) return;
  uint64_t cap = std::min(most, doc_count / std::max<uint64_t>(share, 1));
  std::optional<AttributeChoice> attribute = choose_attribute(view, filters, docs_size);
  // Bits already set for these lists cost nothing, however many documents they admit.
  const bool reuse = attribute && kept_matches(bits, *attribute, docs_size);
  if (attribute && !reuse && attribute->chosen.docs > cap) attribute.reset();
  if (attribute) cap = std::min(cap, attribute->chosen.docs);
  // The box instead when it holds fewer documents than the chosen set.
  std::shared_ptr<const MappedFile> spatial_file;
  std::optional<SpatialIndex> spatial;
  if (filters.box() && !reuse) spatial = complete_spatial_index(view, docs_size, spatial_file);
  thread_local std::vector<uint32_t> box_docs;
  box_docs.clear();
  const uint64_t box_cap = std::min(attribute ? cap - (cap > 0) : cap, most / kBoxCost);
  // Bounded first from the larger nodes: a box that holds far too many is mostly told
  // without collecting its documents. The bound counts the nodes along the box's edges
  // whole: with a slack, a small box in a dense city is still collected, up to its cap.
  const bool in_box = spatial && spatial->box_may_hold_at_most(filters, box_cap * coarse_slack) &&
                      spatial->docs_in_box(filters, box_cap, box_docs) && !spatial_file->damaged();
  if (!attribute && !in_box) return;

  const size_t words = static_cast<size_t>((doc_count + 63) / 64);
  if (bits.words.size() < words) bits.words.resize(words);
  bits.in_use = true;
  owns_bits_ = true;
  words_ = bits.words.data();
  word_count_ = words;
  if (reuse) {
    if (attribute->file->damaged()) {
      bits.drop_kept();
      clear();
      return;
    }
    keep_ = true;
    active_ = true;
    doc_count_ = doc_count;
    admitted_ = bits.kept->admitted;
    decides_all_ =
        !filters.box() && !(attribute->attr1 ? filters.has_attr3_set() : filters.has_attr1_set());
    return;
  }
  bits.drop_kept();
  uint64_t* const out = words_;
  bool intact = true;
  const auto set = [&](uint32_t doc) {
    if (doc >= doc_count) {
      intact = false;
      return;
    }
    out[doc / 64] |= uint64_t{1} << (doc % 64);
  };
  if (in_box) {
    for (const uint32_t doc : box_docs) set(doc);
    decides_all_ = !filters.has_attr1_set() && !filters.has_attr3_set();
    admitted_ = box_docs.size();
  } else {
    for (const AttrEntry& e : attribute->chosen.entries) {
      const std::byte* list = attribute->docs + e.first * kAttrDocSize;
      for (uint32_t i = 0; i < e.count && intact; ++i) set(load_u32_le(list + i * kAttrDocSize));
    }
    // Read from a file cut short meanwhile, the bits may be wrong.
    intact = intact && !attribute->file->damaged();
    decides_all_ =
        !filters.box() && !(attribute->attr1 ? filters.has_attr3_set() : filters.has_attr1_set());
    admitted_ = attribute->chosen.docs;
  }
  if (!intact) {  // a corrupt or damaged file: the records decide
    clear();
    return;
  }
  if (!in_box) {
    KeptMask kept{attribute->file, attribute->file.get(), docs_size, attribute->attr1, {},
                  admitted_};
    kept.values.reserve(attribute->chosen.entries.size());
    for (const AttrEntry& e : attribute->chosen.entries) kept.values.push_back(e.value);
    bits.kept = std::move(kept);
    bits.kept_words = words;
    keep_ = true;
  }
  active_ = true;
  doc_count_ = doc_count;
}

void AttributeMask::clear() {
  if (owns_bits_) {
    // Zeroing every word of the documents (a selective value spans most of them anyway)
    // leaves the bitmap clear, whatever the lists would read now; kept bits stay.
    if (!keep_) std::fill(words_, words_ + word_count_, uint64_t{0});
    MaskBits::get().in_use = false;
  }
  owns_bits_ = false;
  keep_ = false;
  active_ = false;
  words_ = nullptr;
  word_count_ = 0;
}

size_t keep_qualifying(const SearchDocFiles& files, const SearchFilters& filters,
                       const AttributeMask* mask, std::span<const uint32_t> in,
                       std::vector<uint32_t>& out, size_t most) {
  // Far enough for the misses of a run of refusals to overlap.
  constexpr size_t kAhead = 32;
  const bool masked = mask && mask->active();
  size_t i = 0;
  if (masked && mask->decides_all()) {  // no record to read
    const uint64_t n = mask->doc_count();
    for (; i < in.size() && out.size() < most; ++i) {
      if (in[i] >= n || mask->has(in[i])) out.push_back(in[i]);
    }
    return i;
  }
  for (; i < in.size() && out.size() < most; ++i) {
    if (i + kAhead < in.size()) {
      const uint32_t ahead = in[i + kAhead];
      const std::byte* record = files.record(ahead);
      // Only what the mask leaves to the records; a 28-byte record often spans two lines.
      if (record != nullptr && !(masked && ahead < mask->doc_count() && !mask->has(ahead))) {
        __builtin_prefetch(record);
        __builtin_prefetch(record + files.layout().record_size - 1);
      }
    }
    if (!refuses(files, filters, mask, in[i])) out.push_back(in[i]);
  }
  return i;
}

void keep_qualifying_all(IndexView& view, const SearchDocFiles& files, const SearchFilters& filters,
                         const AttributeMask& mask, std::span<const uint32_t> in,
                         std::vector<uint32_t>& out) {
  // Candidates checked on their records before a mask is thought of, and the share of
  // them that must be refused (all but one in this many pass at most).
  constexpr size_t kProbe = 4096;
  constexpr size_t kPassing = 8;
  // A streamed record check costs about this many attribute-list entries (8 ns at 2M
  // documents, three box documents).
  constexpr uint64_t kStreamedRefusalCost = 48;
  if (mask.active() || in.size() < 2 * kProbe) {
    keep_qualifying(files, filters, &mask, in, out);
    return;
  }
  const size_t looked = keep_qualifying(files, filters, &mask, in.first(kProbe), out);
  const std::span<const uint32_t> rest = in.subspan(looked);
  AttributeMask late;
  if (out.size() * kPassing <= looked) {
    late.build(view, filters, files.docs().size(), rest.size() * kStreamedRefusalCost, 1);
  }
  keep_qualifying(files, filters, late.active() ? &late : &mask, rest, out);
}

void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates) {
  if (!mask.active()) return;
  const uint64_t n = mask.doc_count();
  // Numbers beyond the documents are kept: reading them fails as it would unfiltered.
  std::erase_if(candidates, [&](uint32_t doc) { return doc < n && !mask.has(doc); });
}

void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates,
                   std::vector<uint32_t>& at, size_t stride) {
  if (stride == 0 || at.size() != candidates.size() * stride) {
    keep_admitted(mask, candidates);
    return;
  }
  if (!mask.active()) return;
  const uint64_t n = mask.doc_count();
  size_t kept = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const uint32_t doc = candidates[k];
    if (doc < n && !mask.has(doc)) continue;
    if (kept != k) {
      candidates[kept] = doc;
      std::copy_n(at.begin() + k * stride, stride, at.begin() + kept * stride);
    }
    ++kept;
  }
  candidates.resize(kept);
  at.resize(kept * stride);
}

}  // namespace mirta::search
