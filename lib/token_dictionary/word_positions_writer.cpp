/*
 * Records each document's word facts in token order, then writes them grouped by token. add
 * appends one fact per distinct token and a boundary to starts_. release drops the buffered facts
 * but keeps their counts. write_word_positions walks each token's postings, taking the next unused
 * fact of each posted document. Writing needs a complete recorder that never released, and every
 * document's cursor must reach its end exactly.
 */
#include "token_dictionary/word_positions_writer.h"

#include <limits>

#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/section_writer.h"

namespace mirta::token_dictionary {

using namespace index_format;

void WordPositionRecorder::add(std::string_view text, std::span<const std::string_view> tokens) {
  if (overflow_) return;
  // The sum includes released facts, so the 32-bit limit covers the whole file, not just the
  // buffer; once it is exceeded the buffer is freed and every later add returns at once.
  if (released_facts_ + facts_.size() + tokens.size() > std::numeric_limits<uint32_t>::max()) {
    overflow_ = true;
    facts_.clear();
    facts_.shrink_to_fit();
    return;
  }
  // The search reads an ill-formed text back repaired, whose words may differ: no facts.
  if (!is_valid_utf8(text)) {
    doc_facts_.assign(tokens.size(), core_search::kAnyFacts);
  } else {
    core_search::lowercase_full_into(text, lowered_);
    core_search::word_facts(lowered_, tokens, doc_facts_);
  }
  facts_.insert(facts_.end(), doc_facts_.begin(), doc_facts_.end());
  // starts_ holds one entry more than there are documents: starts_[d] to starts_[d+1] brackets
  // document d's facts, e.g. after documents of 2 and 3 tokens it reads {0, 2, 5}.
  starts_.push_back(static_cast<uint32_t>(facts_.size()));
}

void WordPositionRecorder::release() {
  // starts_ always keeps its leading 0 plus one end per document, so its size minus one is the
  // number of documents since the last release.
  released_docs_ += starts_.size() - 1;
  released_facts_ += facts_.size();
  facts_.clear();
  starts_.assign(1, 0);
}

Result<void> write_word_positions(const WordPositionParts& parts, int fd) {
  const WordPositionRecorder& rec = parts.docs;
  if (!rec.complete()) return Error("word positions: the facts outgrew 32-bit offsets");
  if (rec.released()) return Error("word positions: the recorder released its facts");
  const std::vector<core_search::WordFacts>& facts = rec.facts();
  const std::vector<uint32_t>& starts = rec.starts();
  const uint64_t doc_count = rec.size();
  SectionWriter out(fd, 0);
  std::byte header[kPosHeaderSize];
  encode_pos_header({parts.token_count, doc_count, facts.size(), parts.docs_size, parts.text_size},
                    header);
  if (auto r = out.write(header, sizeof header); !r) return r;
  // A document meets its tokens in the dictionary's order too, the order its facts were
  // recorded in: each token takes the next facts of each of its documents.
  std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
  std::vector<uint32_t> postings;
  for (size_t t = 0; t < parts.token_count; ++t) {
    if (auto r = parts.postings(t, postings); !r) return r;
    for (uint32_t d : postings) {
      // Checked before indexing: either a document number past the recorded count or a document
      // whose facts are already used up.
      if (d >= doc_count || next[d] >= starts[d + 1])
        return Error("word positions: a document has more postings than tokens");
      const core_search::WordFacts& f = facts[next[d]++];
      if (auto r = out.write_u32(packed_word_facts(f)); !r) return r;
    }
  }
  // A cursor short of its document's end means a recorded token got no posting.
  for (uint64_t d = 0; d < doc_count; ++d) {
    if (next[d] != starts[d + 1])
      return Error("word positions: a document has fewer postings than tokens");
  }
  return out.flush();
}

}  // namespace mirta::token_dictionary
