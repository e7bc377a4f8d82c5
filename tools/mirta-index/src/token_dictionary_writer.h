// Writes the token dictionary of a finished index (layout in
// search/token_dictionary_format.h): every distinct token in byte order with its posting
// count, where its entry lies in the bucket files, and its postings ordered by impact,
// so that the autocomplete search can expand a prefix and stop early. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

 private:
  std::vector<uint32_t> infos_;
  std::string lowered_;
  std::vector<std::string_view> tokens_;
};

struct DictionaryInputs {
  const PostingTable& table;
  const std::vector<uint32_t>& doc_infos;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
  std::string bucket_dir;  // holds the finished ".bin" files; the dictionary goes there too
};

Result<void> write_token_dictionary(const DictionaryInputs& in);

}  // namespace mirta::index
