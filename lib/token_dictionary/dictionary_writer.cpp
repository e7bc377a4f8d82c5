/*
 * Lays out a token dictionary file in order: a header, the bucket table, one fixed entry per
 * token, the concatenated token names, per-document infos and initials, and then the impact lists.
 * The impact lists hold document numbers in one section, followed by one repeat byte per posting
 * in another. write_dictionary_head writes everything before the impact lists from one
 * SectionWriter at offset 0. ImpactListWriter fills the two impact sections at the offset given by
 * impact_lists_offset, so either part can come first. Token entries store running sums, so both
 * parts must see the tokens in the same order with the same counts.
 */
#include "token_dictionary/dictionary_writer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "index_format/fnv1a.h"
#include "index_format/token_dictionary_format.h"
#include "token_dictionary/section_writer.h"

namespace mirta::token_dictionary {

using namespace index_format;

namespace {

Error format_error(const std::string& what) { return Error("token dictionary: " + what); }

}  // namespace

// Hashes the bytes in one pass; size is their count.
BucketFacts bucket_facts_of(std::span<const std::byte> bin) {
  Fnv1a64 hash;
  hash.add(bin.data(), bin.size());
  return BucketFacts{bin.size(), hash.value()};
}

// The repeat bytes start directly after the impact entries of all tokens, so impact_count must be
// the total over every token later added, or the two sections overlap or leave a gap.
ImpactListWriter::ImpactListWriter(const DocImpactRecorder& docs, int fd, uint64_t impacts_at,
                                   uint64_t impact_count)
    : docs_(docs),
      impacts_(fd, impacts_at),
      repeats_(fd, impacts_at + impact_count * kDictImpactSize) {}

// A token's impact list: its postings by score room (a stable sort keeps document order
// among equal keys), and beside each the repeats of its class.
Result<void> ImpactListWriter::add(std::string_view key, std::span<const uint32_t> postings) {
  const std::vector<uint32_t>& infos = docs_.infos();
  list_.clear();
  for (uint32_t d : postings) {
    // Rejects a document beyond those recorded before infos and class_repeats index with it.
    if (d >= infos.size()) {
      return format_error("token \"" + std::string(key) + "\" names document " + std::to_string(d) +
                          " of " + std::to_string(infos.size()));
    }
    // The repeat byte depends on the token's class, so one document can get different bytes under
    // different tokens.
    const uint8_t rep = docs_.class_repeats(d, key);
    list_.push_back({d, rep, impact_key(doc_info_chars(infos[d]), rep, 1)});
  }
  // Descending by key; stable, so equal keys keep the ascending document order of the input.
  std::stable_sort(list_.begin(), list_.end(),
                   [](const Element& a, const Element& b) { return a.key > b.key; });
  // Both sections are appended in the same order, so the i-th repeat byte overall belongs to the
  // i-th document number overall.
  for (const Element& e : list_) {
    if (auto r = impacts_.write_u32(e.doc); !r) return r;
    if (auto r = repeats_.write(&e.repeats, 1); !r) return r;
  }
  return {};
}

Result<void> ImpactListWriter::flush() {
  if (auto r = impacts_.flush(); !r) return r;
  return repeats_.flush();
}

// Sums the head's sections in layout order. This must equal what write_dictionary_head emits, as
// ImpactListWriter writes here without seeing the head.
uint64_t impact_lists_offset(uint64_t token_count, uint64_t names_size, uint64_t doc_count) {
  return kDictHeaderSize + kDictBucketTableSize + token_count * kDictTokenEntrySize + names_size +
         doc_count * (kDictDocInfoSize + kDictInitialsSize);
}

Result<void> write_dictionary_head(const DictionaryParts& parts, int fd) {
  if (parts.buckets.size() != kDictBuckets) return format_error("wrong number of buckets");
  const uint64_t doc_count = parts.docs.size();
  uint64_t names_size = 0;
  uint64_t impact_count = 0;
  for (const TokenRow& row : parts.tokens) {
    names_size += row.key.size();
    impact_count += row.count;
  }
  // Checked before any byte is written.
  if (names_size > std::numeric_limits<uint32_t>::max())
    return format_error("the tokens pass 4 GiB; name offsets are 32-bit");

  SectionWriter head(fd, 0);
  std::byte header[kDictHeaderSize];
  encode_dict_header(
      {parts.tokens.size(), doc_count, names_size, impact_count, parts.docs_size, parts.text_size},
      header);
  // r carries the first error: after a failed write every later write is skipped, and that error
  // is returned at the end.
  Result<void> r = head.write(header, sizeof header);
  for (const BucketFacts& facts : parts.buckets) {
    std::byte row[kDictBucketEntrySize];
    encode_dict_bucket(facts.size, facts.hash, row);
    if (r) r = head.write(row, sizeof row);
  }
  uint64_t name_offset = 0;
  uint64_t impact_start = 0;
  for (const TokenRow& t : parts.tokens) {
    std::byte entry[kDictTokenEntrySize];
    // Both offsets are running sums over the earlier tokens. For example, keys "ab" (3 postings)
    // then "abc" (5 postings) get name offsets 0 and 2 and impact starts 0 and 3.
    encode_dict_token_entry({t.bin_offset, impact_start, static_cast<uint32_t>(name_offset),
                             t.count, static_cast<uint16_t>(t.key.size()), t.bucket},
                            entry);
    if (r) r = head.write(entry, sizeof entry);
    name_offset += t.key.size();
    impact_start += t.count;
  }
  for (const TokenRow& t : parts.tokens) {
    if (r) r = head.write(t.key.data(), t.key.size());
  }
  // Per-document infos as u32, then initials as u64, each in document order.
  for (uint32_t info : parts.docs.infos()) {
    if (r) r = head.write_u32(info);
  }
  for (uint64_t initials : parts.docs.initials()) {
    if (r) r = head.write_u64(initials);
  }
  if (r) r = head.flush();
  return r;
}

// The head needs only the rows' counts, so it is written before any postings are read.
Result<void> write_token_dictionary(const DictionaryParts& parts, int fd) {
  if (auto r = write_dictionary_head(parts, fd); !r) return r;
  uint64_t names_size = 0;
  uint64_t impact_count = 0;
  for (const TokenRow& row : parts.tokens) {
    names_size += row.key.size();
    impact_count += row.count;
  }
  ImpactListWriter impacts(parts.docs, fd,
                           impact_lists_offset(parts.tokens.size(), names_size, parts.docs.size()),
                           impact_count);
  // One vector reused for every token, so memory is bounded by the longest list.
  std::vector<uint32_t> postings;
  for (size_t i = 0; i < parts.tokens.size(); ++i) {
    const TokenRow& row = parts.tokens[i];
    if (auto r = parts.postings(i, postings); !r) return r;
    // A length differing from the count already written in the head would shift every later
    // token's impacts, so it stops the write.
    if (postings.size() != row.count) return format_error("a posting count changed while read");
    if (auto r = impacts.add(row.key, postings); !r) return r;
  }
  return impacts.flush();
}

}  // namespace mirta::token_dictionary
