// Writes the word positions file (layout in index_format/word_positions_format.h): per
// posting, the words of the document that are the token and those that begin or end
// with it. Recorded document by document, written in the token dictionary's order once
// the postings are grouped by token. mirta-index (from its posting table) and the
// service (from the bucket files of an index without a dictionary) both write through
// here, so equal parts give equal bytes. Memory: 4 bytes per posting and per document.
// One thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/word_positions.h"
#include "token_dictionary/dictionary_writer.h"

namespace mirta::token_dictionary {

class WordPositionRecorder {
 public:
  // The next document: its text as stored in the text file and its distinct tokens,
  // ascending by bytes (those its postings name).
  void add(std::string_view text, std::span<const std::string_view> tokens);
  // False once the facts outgrew 32-bit offsets: no file is written then, and a search
  // does without it.
  bool complete() const { return !overflow_; }
  // Documents recorded, released ones included.
  uint64_t size() const { return released_docs_ + starts_.size() - 1; }
  // The facts since the last release, and where each document's start among them.
  const std::vector<core_search::WordFacts>& facts() const { return facts_; }
  const std::vector<uint32_t>& starts() const { return starts_; }
  // Forgets the facts recorded so far, once a caller has taken them; complete() still
  // counts them. A recorder that released facts no longer writes a file itself.
  void release();
  bool released() const { return released_docs_ > 0; }

 private:
  std::vector<core_search::WordFacts> facts_;  // per document, one per token in its order
  std::vector<uint32_t> starts_{0};            // per document, where its facts start; then the end
  bool overflow_ = false;
  uint64_t released_facts_ = 0;
  uint64_t released_docs_ = 0;
  std::string lowered_;
  std::vector<core_search::WordFacts> doc_facts_;
};

// A posting's facts as the file holds them: the exact mask, then the affix mask, as one
// little-endian word.
inline uint32_t packed_word_facts(const core_search::WordFacts& f) {
  return f.exact | uint32_t{f.affix} << 16;
}

struct WordPositionParts {
  size_t token_count = 0;
  PostingsFn postings;  // by token in the dictionary's order
  const WordPositionRecorder& docs;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
};

// Writes the whole file into the empty file `fd` when the recorder is complete (the
// caller asks). Errors: the OS text, or a "word positions: " text when the postings do
// not match the recorded tokens, or what `postings` returned.
Result<void> write_word_positions(const WordPositionParts& parts, int fd);

}  // namespace mirta::token_dictionary
