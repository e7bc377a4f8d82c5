/*
 * Builds the word-pairs file from a token dictionary, its word positions file and the mapped
 * bucket files. frequent_tokens checks the headers against each other and keeps at most 1024
 * tokens with enough postings. PairWalk walks those tokens' postings in blocks of 65536 documents,
 * handing each ordered token pair met in a document to a visitor. A first walk counts, per pair,
 * the documents holding both and those where the facts allow an order. Pairs passing the
 * thresholds are chosen, capped by total list size, and a second walk collects their documents
 * into preallocated lists. The output is a header, one entry per chosen pair and then the lists.
 */
#include "token_dictionary/word_pairs_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_handle.h"
#include "base/little_endian.h"
#include "core_search/word_pairs.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_pairs_format.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/section_writer.h"

namespace mirta::token_dictionary {
namespace {

using core_search::PairOrder;
using core_search::WordFacts;
using namespace index_format;

// Tokens paired: the most frequent ones, so the counting table stays small.
constexpr size_t kMaxPairTokens = 1024;
// Documents met together: a block's postings are sorted by document.
constexpr uint32_t kBlockDocs = 1u << 16;
// A pair is listed when at least this many documents hold both, at most this many (and
// at most one in kListShare of those) can have them in order, and the lists so far hold
// fewer than kMaxListed documents (the pairs most held go first).
constexpr uint32_t kMinBoth = 4096;
constexpr uint32_t kMaxListDocs = 4096;
constexpr uint32_t kListShare = 8;
constexpr uint64_t kMaxListed = uint64_t{1} << 24;

struct Source {
  uint32_t index;  // in the dictionary
  uint32_t count;
  const std::byte* docs;   // in its bucket file
  const std::byte* facts;  // in the word positions
};

// token is the position among the kept Sources, not the dictionary index; it fits 16 bits since at
// most 1024 are kept.
struct Posting {
  uint32_t doc;  // within the block
  uint16_t token;
  WordFacts facts;
};

// Documents per ordered pair: holding both, allowing precede, and, among those, allowing adjoin.
struct PairCounts {
  uint32_t both = 0;
  uint32_t precede = 0;
  uint32_t adjoin = 0;
};

Error format_error(const std::string& what) { return Error("word pairs: " + what); }

Result<std::vector<Source>> frequent_tokens(const WordPairSources& s, PairsHeader& counts) {
  const std::span<const std::byte> dict = s.dictionary;
  if (dict.size() < kDictHeaderSize || !dict_magic_matches(dict.data()) ||
      !dict_version_matches(dict.data()))
    return format_error("the token dictionary has an unknown header");
  const DictHeader h = decode_dict_header(dict.data());
  const uint64_t entries_at = kDictHeaderSize + kDictBucketTableSize;
  // Bounds the entry table by the bytes after its start; the min keeps the subtraction from
  // wrapping when the file is shorter.
  if (h.token_count >
      (dict.size() - std::min<uint64_t>(dict.size(), entries_at)) / kDictTokenEntrySize)
    return format_error("the token dictionary is cut short");
  const std::span<const std::byte> pos = s.positions;
  if (pos.size() < kPosHeaderSize || !pos_header_known(pos.data()))
    return format_error("the word positions have an unknown header");
  const PosHeader p = decode_pos_header(pos.data());
  // Every count and input size must agree, and the facts section must hold exactly one record per
  // posting.
  if (p.token_count != h.token_count || p.doc_count != h.doc_count ||
      p.posting_count != h.impact_count || p.docs_size != h.docs_size ||
      p.text_size != h.text_size || (pos.size() - kPosHeaderSize) % kPosFactsSize != 0 ||
      (pos.size() - kPosHeaderSize) / kPosFactsSize != p.posting_count)
    return format_error("the word positions do not belong to the token dictionary");
  counts = {h.token_count, h.doc_count, h.impact_count, h.docs_size, h.text_size, 0, 0};

  std::vector<Source> out;
  for (uint64_t t = 0; t < h.token_count; ++t) {
    const DictTokenEntry e =
        decode_dict_token_entry(dict.data() + entries_at + t * kDictTokenEntrySize);
    // Tokens with fewer than kPairMinPostings postings are never paired.
    if (e.count < kPairMinPostings) continue;
    const std::span<const std::byte> bin = s.buckets[e.bucket];
    // Subtraction-first bounds on the impact range and the bin entry, so no sum overflows; the
    // entry's stored name length and count must also match the dictionary.
    if (e.impact_start > p.posting_count || e.count > p.posting_count - e.impact_start ||
        e.bin_offset > bin.size() ||
        bin_entry_size(e.name_length, e.count) > bin.size() - e.bin_offset ||
        load_u16_le(bin.data() + e.bin_offset) != e.name_length ||
        load_u32_le(bin.data() + e.bin_offset + bin_entry_count_at(e.name_length)) != e.count)
      return format_error("a token's postings do not match the token dictionary");
    // facts starts at impact_start, so the token's i-th fact belongs to its i-th document.
    out.push_back({static_cast<uint32_t>(t), e.count,
                   bin.data() + e.bin_offset + bin_entry_docs_at(e.name_length),
                   pos.data() + kPosHeaderSize + e.impact_start * kPosFactsSize});
  }
  // Keeps the 1024 with most postings, ties going to the earlier dictionary index by stability,
  // then restores dictionary order so cells follow it.
  if (out.size() > kMaxPairTokens) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Source& a, const Source& b) { return a.count > b.count; });
    out.resize(kMaxPairTokens);
    std::sort(out.begin(), out.end(),
              [](const Source& a, const Source& b) { return a.index < b.index; });
  }
  return out;
}

// Meets every document holding two or more frequent tokens, block by block, and calls
// visit(first, second, facts of each, document) for each ordered pair of its frequent
// tokens, a token with itself included.
class PairWalk {
 public:
  PairWalk(std::span<const Source> tokens, uint64_t doc_count)
      : tokens_(tokens), doc_count_(doc_count), cursor_(tokens.size(), 0) {}

  template <class Visit>
  Result<void> run(const PairsCheck& check, Visit&& visit) {
    // Reset so a second run walks the same postings from the start.
    std::fill(cursor_.begin(), cursor_.end(), 0);
    for (uint64_t lo = 0; lo < doc_count_; lo += kBlockDocs) {
      if (check) {
        // A present error ends the walk and is returned.
        if (auto stop = check()) return std::move(*stop);
      }
      const uint64_t hi = std::min<uint64_t>(doc_count_, lo + kBlockDocs);
      if (auto r = gather(lo, hi); !r) return r;
      for (uint32_t d = 0; d + lo < hi; ++d) {
        const Posting* first = sorted_.data() + starts_[d];
        const Posting* last = sorted_.data() + starts_[d + 1];
        if (last - first < 1) continue;
        // A document with k frequent tokens yields k*k visits, including each token with itself
        // and both orders.
        for (const Posting* a = first; a != last; ++a) {
          for (const Posting* b = first; b != last; ++b)
            visit(a->token, b->token, a->facts, b->facts, static_cast<uint32_t>(lo + d));
        }
      }
    }
    return {};
  }

 private:
  // The block's postings by document, each document's tokens ascending.
  Result<void> gather(uint64_t lo, uint64_t hi) {
    block_.clear();
    // Each cursor resumes where the previous block stopped, so each posting is read once per walk;
    // break leaves it at a later block's first document.
    for (size_t t = 0; t < tokens_.size(); ++t) {
      const Source& s = tokens_[t];
      uint32_t& i = cursor_[t];
      for (; i < s.count; ++i) {
        const uint32_t doc = load_u32_le(s.docs + uint64_t{i} * kDocNumberSize);
        if (doc >= hi) break;
        // A document below lo, or one not above its predecessor, means the postings are unsorted
        // or repeated.
        if (doc < lo || (i > 0 && load_u32_le(s.docs + uint64_t{i - 1} * kDocNumberSize) >= doc))
          return format_error("a token's postings are not ascending document numbers");
        const std::byte* f = s.facts + uint64_t{i} * kPosFactsSize;
        block_.push_back({static_cast<uint32_t>(doc - lo),
                          static_cast<uint16_t>(t),
                          {load_u16_le(f), load_u16_le(f + kPosAffixAt)}});
      }
    }
    // Counting sort by document. starts_[d+1] first counts d's postings; prefix sums then make
    // starts_[d] its first slot. For example, counts 2, 0, 1 give starts 0, 2, 2, 3. Gathering in
    // ascending t keeps tokens ascending within a document.
    starts_.assign(kBlockDocs + 1, 0);
    for (const Posting& p : block_) ++starts_[p.doc + 1];
    for (size_t d = 0; d < kBlockDocs; ++d) starts_[d + 1] += starts_[d];
    sorted_.resize(block_.size());
    // Per-document write cursors, copied from the starts.
    next_.assign(starts_.begin(), starts_.end() - 1);
    for (const Posting& p : block_) sorted_[next_[p.doc]++] = p;
    return {};
  }

  std::span<const Source> tokens_;
  uint64_t doc_count_;
  std::vector<uint32_t> cursor_;
  std::vector<Posting> block_;
  std::vector<Posting> sorted_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> next_;
};

// count is the number of documents this pair's list holds.
struct Chosen {
  uint32_t cell;  // first * tokens + second
  PairOrder order;
  uint32_t both;
  uint32_t count;
};

}  // namespace

Result<void> write_word_pairs(const WordPairSources& sources, int fd, const PairsCheck& check) {
  PairsHeader header;
  auto found = frequent_tokens(sources, header);
  if (!found) return std::move(found).error();
  const std::vector<Source>& tokens = *found;
  const size_t n = tokens.size();
  // Postings ascend (gather enforces it), so checking the last one covers the token.
  for (const Source& s : tokens) {
    if (s.count > 0 &&
        load_u32_le(s.docs + uint64_t{s.count - 1} * kDocNumberSize) >= header.doc_count)
      return format_error("a posting names no document");
  }

  PairWalk walk(tokens, header.doc_count);
  // One cell per ordered pair: up to 1024*1024 cells.
  std::vector<PairCounts> counts(n * n);
  auto counted = walk.run(check, [&](uint16_t a, uint16_t b, WordFacts fa, WordFacts fb, uint32_t) {
    PairCounts& c = counts[size_t{a} * n + b];
    ++c.both;
    // adjoin is counted only where precede is possible.
    if (core_search::pair_order_possible(fa, fb, PairOrder::kPrecedes)) {
      ++c.precede;
      c.adjoin += core_search::pair_order_possible(fa, fb, PairOrder::kAdjoins);
    }
  });
  if (!counted) return counted;

  std::vector<Chosen> chosen;
  for (uint32_t cell = 0; cell < counts.size(); ++cell) {
    const PairCounts& c = counts[cell];
    // Example: both 10000 with precede 1000 gives 1000 <= 4096 and 8000 <= 10000, so precede is
    // listed. With precede 2000, 16000 > 10000, and adjoin is tried instead.
    if (c.both < kMinBoth) continue;
    if (c.precede <= kMaxListDocs && uint64_t{c.precede} * kListShare <= c.both) {
      chosen.push_back({cell, PairOrder::kPrecedes, c.both, c.precede});
    } else if (c.adjoin <= kMaxListDocs && uint64_t{c.adjoin} * kListShare <= c.both) {
      chosen.push_back({cell, PairOrder::kAdjoins, c.both, c.adjoin});
    }
  }
  // Frees the count table before the second walk.
  counts = {};
  // The pairs most held first while the lists fit, then in file order.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Chosen& a, const Chosen& b) { return a.both > b.both; });
  uint64_t listed = 0;
  size_t kept = 0;
  // Greedy by most held; stops at the first pair that would pass kMaxListed, even if smaller later
  // ones would fit.
  while (kept < chosen.size() && listed + chosen[kept].count <= kMaxListed)
    listed += chosen[kept++].count;
  chosen.resize(kept);
  // Back to cell order; cells are unique, so no stability is needed.
  std::sort(chosen.begin(), chosen.end(),
            [](const Chosen& a, const Chosen& b) { return a.cell < b.cell; });

  // Where each list starts, and which list a cell fills.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> list_of(n * n, kNone);
  std::vector<uint64_t> fill(chosen.size());
  std::vector<uint64_t> ends(chosen.size());
  uint64_t start = 0;
  // Lists lie end to end in cell order; fill is each list's write cursor and ends its limit.
  for (uint32_t k = 0; k < chosen.size(); ++k) {
    list_of[chosen[k].cell] = k;
    fill[k] = start;
    start += chosen[k].count;
    ends[k] = start;
  }
  bool overfilled = false;
  std::vector<uint32_t> docs(listed);
  auto collected =
      walk.run(check, [&](uint16_t a, uint16_t b, WordFacts fa, WordFacts fb, uint32_t doc) {
        const uint32_t k = list_of[size_t{a} * n + b];
        // Re-testing the chosen order puts exactly the documents counted earlier into each list,
        // in ascending order since blocks and documents are walked in order.
        if (k == kNone || !core_search::pair_order_possible(fa, fb, chosen[k].order)) return;
        if (fill[k] == ends[k]) {
          overfilled = true;
          return;
        }
        docs[fill[k]++] = doc;
      });
  if (!collected) return collected;
  // A list with more or fewer documents than counted means the inputs differed between the two
  // walks.
  if (overfilled || fill != ends) return format_error("the sources changed while read");

  header.pair_count = chosen.size();
  header.listed = listed;
  std::byte head[kPairsHeaderSize];
  encode_pairs_header(header, head);
  SectionWriter out(fd, 0);
  if (auto r = out.write(head, sizeof head); !r) return r;
  start = 0;
  for (const Chosen& c : chosen) {
    std::byte entry[kPairEntrySize];
    // cell / n is the first token and cell % n the second, named by dictionary index; start counts
    // documents, not bytes.
    encode_pair_entry({tokens[c.cell / n].index, tokens[c.cell % n].index,
                       static_cast<uint32_t>(c.order), c.count, start},
                      entry);
    if (auto r = out.write(entry, sizeof entry); !r) return r;
    start += c.count;
  }
  for (const uint32_t d : docs) {
    if (auto r = out.write_u32(d); !r) return r;
  }
  return out.flush();
}

namespace {

// A read-only mapping of a whole file; empty for an empty file.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Result<void> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno).context("open " + path);
    const FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_errno(errno).context("stat " + path);
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return {};
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return Error::from_errno(errno).context("map " + path);
    data_ = p;
    return {};
  }
  std::span<const std::byte> bytes() const {
    // Size 0 when nothing was mapped, so the span is empty.
    return {static_cast<const std::byte*>(data_), data_ == nullptr ? 0 : size_};
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Result<void> write_word_pairs_file(const std::string& bucket_dir) {
  const std::string pos_path = bucket_dir + "/" + kWordPositionsFileName;
  // Without a word positions file there is nothing to pair, and it succeeds without writing.
  if (::access(pos_path.c_str(), F_OK) != 0) return {};
  Mapping dict;
  Mapping pos;
  // Keeps every bucket mapping alive until the write ends.
  std::vector<Mapping> bins(kLexicalBucketCount);
  if (auto r = dict.open(bucket_dir + "/" + kTokenDictionaryFileName); !r) return r;
  if (auto r = pos.open(pos_path); !r) return r;
  WordPairSources sources{dict.bytes(), pos.bytes(), {}};
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    const std::string path = bucket_dir + "/" + lexical_bucket_file_name(b);
    // A missing bucket file leaves its span empty for frequent_tokens to check against.
    if (::access(path.c_str(), F_OK) != 0) continue;
    if (auto r = bins[b].open(path); !r) return r;
    sources.buckets[b] = bins[b].bytes();
  }
  const std::string path = bucket_dir + "/" + kWordPairsFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + path);
  FileHandle file(fd);
  if (auto r = write_word_pairs(sources, fd); !r)
    return std::move(r).error().context("write " + path);
  // Closes explicitly so that a failing close is reported.
  if (::close(file.release()) != 0) return Error::from_errno(errno).context("close " + path);
  return {};
}

}  // namespace mirta::token_dictionary
