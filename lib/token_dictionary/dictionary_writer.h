// Writes a token dictionary (layout in index_format/token_dictionary_format.h) from its
// parts: the tokens in byte order with where their entries lie in the bucket files, their
// postings, the per-document facts and the facts of the bucket files. mirta-index
// (from its posting table) and the service (from the bucket files of an index without a
// dictionary) both write through here, so equal parts give equal bytes. Memory beyond
// the parts: the longest posting list (16 bytes per posting) and two write buffers.
// One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "token_dictionary/doc_impacts.h"
#include "token_dictionary/section_writer.h"

namespace mirta::token_dictionary {

struct TokenRow {
  std::string_view key;
  uint64_t bin_offset = 0;  // of the token's entry in its bucket's ".bin"
  uint32_t count = 0;       // its posting count
  uint8_t bucket = 0;
};

// What the dictionary records of a ".bin" file: its size and FNV-1a 64 hash.
struct BucketFacts {
  uint64_t size = 0;
  uint64_t hash = 0;
};

BucketFacts bucket_facts_of(std::span<const std::byte> bin);

// Fills `out` with the ascending document numbers of token `row` (an index into `tokens`).
// An error stops the writing and is returned as is.
using PostingsFn = std::function<Result<void>(size_t row, std::vector<uint32_t>& out)>;

struct DictionaryParts {
  std::span<const TokenRow> tokens;  // ascending by key bytes, each key once
  PostingsFn postings;
  const DocImpactRecorder& docs;         // one entry per document of the docs file
  std::span<const BucketFacts> buckets;  // one per bucket, in bucket order
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
};

// Writes the whole dictionary into the empty file `fd` by positioned writes. Errors: the
// OS text, or a "token dictionary: " text naming what does not fit the format.
Result<void> write_token_dictionary(const DictionaryParts& parts, int fd);

// The same file in two steps, for a writer that meets each token's postings once and
// before it knows the bucket files' facts: the impact lists token by token first, then
// everything before them (`parts.postings` is not called).
Result<void> write_dictionary_head(const DictionaryParts& parts, int fd);

// Where the impact lists start in a dictionary of these counts.
uint64_t impact_lists_offset(uint64_t token_count, uint64_t names_size, uint64_t doc_count);

class ImpactListWriter {
 public:
  // `impact_count`: the postings of all tokens.
  ImpactListWriter(const DocImpactRecorder& docs, int fd, uint64_t impacts_at,
                   uint64_t impact_count);
  // The next token in byte order, with its ascending postings.
  Result<void> add(std::string_view key, std::span<const uint32_t> postings);
  // Writes out what is buffered; needed before the file is closed.
  Result<void> flush();

 private:
  struct Element {
    uint32_t doc;
    uint8_t repeats;
    int64_t key;
  };

  const DocImpactRecorder& docs_;
  SectionWriter impacts_;
  SectionWriter repeats_;
  std::vector<Element> list_;
};

}  // namespace mirta::token_dictionary
