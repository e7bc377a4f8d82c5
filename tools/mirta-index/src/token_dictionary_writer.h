// Writes the token dictionary of a finished index (layout in
// index_format/token_dictionary_format.h): every distinct token in byte order with its posting
// count, where its entry lies in the bucket files, and its postings ordered by impact,
// so that the autocomplete search can expand a prefix and stop early. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "posting_table.h"

namespace mirta::index {

// Collects, per document in order, what its score can lose or gain by itself: its
// character count and how often its most repeated token repeats.
class DocImpactRecorder {
 public:
  void add(std::string_view text);
  const std::vector<uint32_t>& infos() const { return infos_; }
  const std::vector<uint64_t>& initials() const { return initials_; }
  // The most extra occurrences (capped) of any token of document `doc` that begins with
  // the same two characters as `token`.
  uint8_t class_repeats(uint32_t doc, std::string_view token) const;

 private:
  std::vector<uint32_t> infos_;
  std::vector<uint64_t> initials_;
  // (document << 32 | hash of the two leading characters) -> extra occurrences, for the
  // few documents that repeat a token. A hash collision only merges two classes, which
  // keeps the value an upper bound.
  std::unordered_map<uint64_t, uint8_t> class_repeats_;
  std::string lowered_;
  std::vector<std::string_view> tokens_;
};

struct DictionaryInputs {
  const PostingTable& table;
  const DocImpactRecorder& impacts;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
  std::string bucket_dir;  // holds the finished ".bin" files; the dictionary goes there too
};

Result<void> write_token_dictionary(const DictionaryInputs& in);

}  // namespace mirta::index
