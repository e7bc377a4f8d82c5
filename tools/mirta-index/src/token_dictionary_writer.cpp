#include "token_dictionary_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/file_handle.h"
#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "file_writer.h"
#include "index_format/fnv1a.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/token_dictionary_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kDictWriteBuffer = 4 * 1024 * 1024;
constexpr size_t kHashReadChunk = 1024 * 1024;

struct BucketFacts {
  uint64_t size = 0;
  uint64_t hash = 0;
};

// Size and FNV-1a 64 of a written bucket file: what the dictionary was built against.
Result<BucketFacts> bucket_facts(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno).context("open " + path);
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

// A hash of the token's first two characters.
uint32_t repeat_class(std::string_view token) {
  size_t end = 0;
  for (size_t i = 0; i < kRepeatClassChars && end < token.size(); ++i)
    core_search::next_scalar(token, end);
  return fnv1a_32(token.substr(0, end));
}

uint64_t class_key(uint32_t doc, std::string_view token) {
  return uint64_t{doc} << 32 | repeat_class(token);
}

template <size_t N>
std::string_view as_chars(const std::byte (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

void DocImpactRecorder::add(std::string_view text) {
  // Counted on the text as the search will read it back (ill-formed bytes repaired).
  const std::string repaired = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
  const std::string_view readable = repaired.empty() ? text : std::string_view(repaired);
  const uint64_t chars = core_search::count_scalars(readable);
  core_search::lowercase_full_into(readable, lowered_);
  tokens_.clear();
  uint64_t initials = 0;
  core_search::for_each_word_run(lowered_, [&](std::string_view run, size_t chars) {
    size_t pos = 0;
    initials |= word_initial_bit(core_search::next_scalar(run, pos));
    if (chars >= 2) tokens_.push_back(run);
  });
  initials_.push_back(initials);
  std::sort(tokens_.begin(), tokens_.end());
  const auto doc = static_cast<uint32_t>(infos_.size());
  uint32_t most = 0;
  for (size_t i = 0; i < tokens_.size();) {
    size_t j = i + 1;
    while (j < tokens_.size() && tokens_[j] == tokens_[i]) ++j;
    const auto extra = static_cast<uint32_t>(j - i - 1);
    if (extra > 0) {
      const auto capped = static_cast<uint8_t>(std::min(extra, kDictMaxExtraRepeats));
      uint8_t& slot = class_repeats_[class_key(doc, tokens_[i])];
      slot = std::max(slot, capped);
    }
    most = std::max(most, extra);
    i = j;
  }
  const uint32_t saturated = chars > kDictCharsMask ? kDictCharsMask : static_cast<uint32_t>(chars);
  infos_.push_back(saturated | (std::min(most, kDictMaxExtraRepeats) << kDictRepeatShift));
}

uint8_t DocImpactRecorder::class_repeats(uint32_t doc, std::string_view token) const {
  // Most documents repeat nothing: their facts say so without a lookup.
  if (doc_info_extra_repeats(infos_[doc]) == 0) return 0;
  const auto it = class_repeats_.find(class_key(doc, token));
  return it == class_repeats_.end() ? 0 : it->second;
}

Result<void> write_token_dictionary(const DictionaryInputs& in) {
  const PostingTable& table = in.table;
  const uint64_t token_count = table.token_count();
  const uint64_t doc_count = table.document_count();
  const std::vector<uint32_t>& doc_infos = in.impacts.infos();
  if (doc_infos.size() != doc_count)
    return Error("token dictionary: document facts do not match the documents");

  // Where each token's entry starts in its bucket file, replaying the bucket layout.
  std::vector<uint64_t> bin_offsets(token_count);
  std::vector<char> buffer(kHashReadChunk);
  std::vector<BucketFacts> buckets(kDictBuckets);
  for (unsigned b = 0; b < kDictBuckets; ++b) {
    uint64_t offset = 0;
    for (uint32_t t : table.bucket_tokens(b)) {
      bin_offsets[t] = offset;
      offset += bin_entry_size(table.key(t).size(), table.postings(t).size());
    }
    auto facts = bucket_facts(in.bucket_dir + "/" + lexical_bucket_file_name(b), buffer);
    if (!facts) return std::move(facts).error();
    if (facts->size != offset)
      return Error("token dictionary: bucket file " + std::to_string(b) +
                   " has an unexpected size");
    buckets[b] = *facts;
  }

  std::vector<uint32_t> order(token_count);
  for (uint32_t t = 0; t < token_count; ++t) order[t] = t;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return table.key(a) < table.key(b); });

  uint64_t names_size = 0;
  uint64_t impact_count = 0;
  for (uint32_t t : order) {
    names_size += table.key(t).size();
    impact_count += table.postings(t).size();
  }
  if (names_size > std::numeric_limits<uint32_t>::max()) {
    return Error("token dictionary: the tokens pass 4 GiB; name offsets are 32-bit");
  }

  auto out = FileWriter::create(in.bucket_dir + "/" + kTokenDictionaryFileName, kDictWriteBuffer);
  if (!out) return std::move(out).error();
  std::byte header[kDictHeaderSize];
  encode_dict_header({token_count, doc_count, names_size, impact_count, in.docs_size, in.text_size},
                     header);
  Result<void> r = out->write(as_chars(header));
  for (const BucketFacts& facts : buckets) {
    std::byte row[kDictBucketEntrySize];
    encode_dict_bucket(facts.size, facts.hash, row);
    if (r) r = out->write(as_chars(row));
  }
  uint64_t name_offset = 0;
  uint64_t impact_start = 0;
  for (uint32_t t : order) {
    const std::string_view key = table.key(t);
    std::byte entry[kDictTokenEntrySize];
    encode_dict_token_entry(
        {bin_offsets[t], impact_start, static_cast<uint32_t>(name_offset),
         static_cast<uint32_t>(table.postings(t).size()), static_cast<uint16_t>(key.size()),
         static_cast<uint8_t>(lexical_bucket_for_token(key))},
        entry);
    if (r) r = out->write(as_chars(entry));
    name_offset += key.size();
    impact_start += table.postings(t).size();
  }
  for (uint32_t t : order) {
    if (r) r = out->write(table.key(t));
  }
  for (uint32_t info : doc_infos) {
    if (r) r = out->write_u32(info);
  }
  for (uint64_t initials : in.impacts.initials()) {
    if (r) r = out->write_u64(initials);
  }
  // One token's impact list: its postings by score room (a stable sort keeps document
  // order among equal keys); the repeats follow all lists.
  struct Element {
    uint32_t doc;
    uint8_t repeats;
    int64_t key;
  };
  std::vector<Element> list;
  std::string repeats;
  repeats.reserve(impact_count);
  for (uint32_t t : order) {
    const std::string_view key = table.key(t);
    list.clear();
    for (uint32_t d : table.postings(t)) {
      const uint8_t rep = in.impacts.class_repeats(d, key);
      list.push_back({d, rep, impact_key(doc_info_chars(doc_infos[d]), rep, 1)});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Element& a, const Element& b) { return a.key > b.key; });
    for (const Element& e : list) {
      if (r) r = out->write_u32(e.doc);
      repeats.push_back(static_cast<char>(e.repeats));
    }
    if (!r) break;
  }
  if (r) r = out->write(repeats);
  if (!r) return r;
  return out->close();
}

}  // namespace mirta::index
