// Writes the word positions file of a finished index (layout in
// index_format/word_positions_format.h): per posting, the words of the document that
// are the token and those that begin or end with it. Recorded document by document while the index
// is read, written in the token dictionary's order once the postings are grouped. One thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/word_positions.h"
#include "posting_table.h"

namespace mirta::index {

class WordPositionRecorder {
 public:
  // The next document: its text and its distinct tokens, ascending by bytes (those the
  // posting table gets).
  void add(std::string_view text, std::span<const std::string_view> tokens);
  // False once the facts outgrew 32-bit offsets: no file is written then, and a search
  // does without it.
  bool complete() const { return !overflow_; }

 private:
  friend Result<void> write_word_positions(const PostingTable&, const WordPositionRecorder&,
                                           uint64_t, uint64_t, const std::string&);
  std::vector<core_search::WordFacts> facts_;  // per document, one per token in its order
  std::vector<uint32_t> starts_{0};            // per document, where its facts start; then the end
  bool overflow_ = false;
  std::string lowered_;
  std::vector<core_search::WordFacts> doc_facts_;
};

// Writes the file into `bucket_dir` beside the dictionary; nothing when the recorder is
// not complete.
Result<void> write_word_positions(const PostingTable& table, const WordPositionRecorder& recorder,
                                  uint64_t docs_size, uint64_t text_size,
                                  const std::string& bucket_dir);

}  // namespace mirta::index
