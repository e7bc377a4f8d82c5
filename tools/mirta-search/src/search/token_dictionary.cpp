/*
 * Maps the token dictionary's bytes into typed views and answers lookups on them. parse checks the
 * header and then walks the sections in file order, adding each one's size to a running offset
 * that must end exactly at the file size, and keeps one pointer per section. Name lookups
 * binary-search the sorted token table through name(), which reads only the offset and length of
 * an entry. prefix_range reuses lower_bound for its start and gallops to find its end. The
 * per-document and per-impact accessors index those section pointers directly.
 */
#include "search/token_dictionary.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::search {

using namespace index_format;

namespace {

Error corrupt(const std::string& what) {
  return Error(std::string(kDictionaryCorrupt) + ": " + what);
}

// a + b, or false when the sum does not fit or passes `limit`.
bool add_within(uint64_t& total, uint64_t count, uint64_t unit, uint64_t limit) {
  // Checking against (limit - total) / unit before multiplying keeps count * unit from
  // overflowing. limit - total cannot wrap, because total starts inside the file (checked first in
  // parse) and each earlier call returned true only with total <= limit.
  if (unit != 0 && count > (limit - total) / unit) return false;
  total += count * unit;
  return total <= limit;
}

}  // namespace

Result<TokenDictionary> TokenDictionary::parse(std::span<const std::byte> bytes) {
  const uint64_t size = bytes.size();
  // The bucket table sits at a fixed offset, so the header and the table must both fit before
  // anything is decoded.
  if (size < kDictHeaderSize + kDictBucketTableSize) return corrupt("shorter than its header");
  const std::byte* p = bytes.data();
  if (!dict_magic_matches(p)) return corrupt("not a token dictionary");
  if (!dict_version_matches(p)) return corrupt("unknown version");
  const DictHeader header = decode_dict_header(p);
  TokenDictionary d;
  d.base_ = p;
  d.token_count_ = header.token_count;
  d.doc_count_ = header.doc_count;
  d.names_size_ = header.names_size;
  d.impact_count_ = header.impact_count;
  d.docs_size_ = header.docs_size;
  d.text_size_ = header.text_size;
  uint64_t at = kDictHeaderSize + kDictBucketTableSize;
  const uint64_t entries_at = at;
  if (!add_within(at, d.token_count_, kDictTokenEntrySize, size))
    return corrupt("token table past the end");
  const uint64_t names_at = at;
  if (!add_within(at, d.names_size_, 1, size)) return corrupt("names past the end");
  const uint64_t infos_at = at;
  if (!add_within(at, d.doc_count_, kDictDocInfoSize, size))
    return corrupt("document facts past the end");
  const uint64_t initials_at = at;
  if (!add_within(at, d.doc_count_, kDictInitialsSize, size))
    return corrupt("word initials past the end");
  const uint64_t impacts_at = at;
  if (!add_within(at, d.impact_count_, kDictImpactSize, size))
    return corrupt("impact lists past the end");
  const uint64_t repeats_at = at;
  if (!add_within(at, d.impact_count_, kDictRepeatsSize, size))
    return corrupt("repeats past the end");
  // Together with the checks above, this makes every section pointer set below lie inside the
  // bytes.
  if (at != size) return corrupt("trailing bytes");
  if (d.doc_count_ > kMaxDocumentNumber + 1) return corrupt("too many documents");
  d.buckets_ = p + kDictHeaderSize;
  d.entries_ = p + entries_at;
  d.names_ = p + names_at;
  d.doc_infos_ = p + infos_at;
  d.initials_ = p + initials_at;
  d.impacts_ = p + impacts_at;
  d.repeats_ = p + repeats_at;
  return d;
}

uint64_t TokenDictionary::bucket_size(uint32_t bucket) const {
  // The modulo keeps any bucket number inside the 256-entry table.
  return load_u64_le(buckets_ + (bucket % kDictBuckets) * kDictBucketEntrySize + kDictBucketSizeAt);
}

Result<DictionaryToken> TokenDictionary::token(uint64_t index) const {
  if (index >= token_count_) return corrupt("token index out of range");
  const DictTokenEntry e = decode_dict_token_entry(entries_ + index * kDictTokenEntrySize);
  DictionaryToken t;
  t.bin_offset = e.bin_offset;
  t.impact_start = e.impact_start;
  t.count = e.count;
  t.bucket = e.bucket;
  const uint64_t name_offset = e.name_offset;
  const uint64_t name_length = e.name_length;
  if (name_offset + name_length > names_size_) return corrupt("token name out of range");
  // impact_start is compared first so that the subtraction below cannot wrap. That makes impact_at
  // and impact_repeats_at stay inside the section for any i < count.
  if (t.impact_start > impact_count_ || t.count > impact_count_ - t.impact_start) {
    return corrupt("impact list out of range");
  }
  t.name = {reinterpret_cast<const char*>(names_ + name_offset), name_length};
  return t;
}

Result<std::string_view> TokenDictionary::name(uint64_t index) const {
  if (index >= token_count_) return corrupt("token index out of range");
  const std::byte* entry = entries_ + index * kDictTokenEntrySize;
  const uint64_t offset = load_u32_le(entry + kDictEntryNameOffsetAt);
  const uint64_t length = load_u16_le(entry + kDictEntryNameLengthAt);
  // offset is a u32 and length a u16, so their sum cannot overflow in 64 bits.
  if (offset + length > names_size_) return corrupt("token name out of range");
  return std::string_view(reinterpret_cast<const char*>(names_ + offset), length);
}

// A plain bisection over the sorted names. With the names {"a", "b", "d"} and the key "c", lo ends
// at 2.
Result<uint64_t> TokenDictionary::lower_bound(std::string_view key) const {
  uint64_t lo = 0;
  uint64_t hi = token_count_;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    auto n = name(mid);
    if (!n) return std::move(n).error();
    if (*n < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Result<std::optional<uint64_t>> TokenDictionary::find(std::string_view key) const {
  auto at = lower_bound(key);
  if (!at) return std::move(at).error();
  // An index equal to token_count means the key sorts after every name.
  if (*at == token_count_) return std::optional<uint64_t>();
  auto n = name(*at);
  if (!n) return std::move(n).error();
  return *n == key ? std::optional<uint64_t>(*at) : std::optional<uint64_t>();
}

Result<std::pair<uint64_t, uint64_t>> TokenDictionary::prefix_range(std::string_view prefix) const {
  auto first = lower_bound(prefix);
  if (!first) return std::move(first).error();
  // The end: first name that does not start with the prefix, found by galloping then
  // bisecting, since most prefixes of a typed word have few completions.
  const auto starts = [&](uint64_t i) -> Result<bool> {
    auto n = name(i);
    if (!n) return std::move(n).error();
    return n->starts_with(prefix);
  };
  // The gallop probes first, first+2, first+5, first+10 and so on. When the first probe fails, the
  // range is empty and lo stays at first.
  uint64_t lo = *first;  // all of [first, lo) start with the prefix
  uint64_t step = 1;
  uint64_t hi = lo;
  for (;;) {
    if (hi >= token_count_) {
      hi = token_count_;
      break;
    }
    auto s = starts(hi);
    if (!s) return std::move(s).error();
    if (!*s) break;
    lo = hi + 1;
    hi = lo + step;
    step *= 2;
  }
  // At this point the first name not starting with the prefix lies in [lo, hi]. Bisecting finds
  // it; hi may be token_count when every later name matches.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    auto s = starts(mid);
    if (!s) return std::move(s).error();
    if (*s) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::pair<uint64_t, uint64_t>(*first, lo);
}

Result<uint32_t> TokenDictionary::doc_info(uint32_t doc_number) const {
  if (doc_number >= doc_count_) return corrupt("document number out of range");
  // Widening to 64 bits keeps the offset product from overflowing 32 bits.
  return load_u32_le(doc_infos_ + uint64_t{doc_number} * kDictDocInfoSize);
}

uint64_t TokenDictionary::doc_initials(uint32_t doc_number) const {
  // Callers have the document's facts already, which checked the number.
  return load_u64_le(initials_ + uint64_t{doc_number} * kDictInitialsSize);
}

uint32_t TokenDictionary::impact_repeats_at(const DictionaryToken& token, uint32_t i) const {
  // The stored byte is clamped to kDictMaxExtraRepeats. The index stays in range for i <
  // token.count, which token() checked.
  return std::min(static_cast<uint32_t>(repeats_[token.impact_start + i]), kDictMaxExtraRepeats);
}

}  // namespace mirta::search
