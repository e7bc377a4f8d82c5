/*
 * Records word facts for each document while documents are read, and later writes them out one per
 * posting in the dictionary's token order. add appends a document's facts behind those of earlier
 * documents and marks the end in starts_. write_word_positions walks the tokens by key and, for
 * each document in a token's postings, takes that document's next unused fact, so both sides must
 * meet a document's tokens in the same ascending byte order.
 */
#include "word_positions_writer.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "file_writer.h"
#include "index_format/word_positions_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kPosWriteBuffer = 4 * 1024 * 1024;

}  // namespace

void WordPositionRecorder::add(std::string_view text, std::span<const std::string_view> tokens) {
  if (overflow_) return;
  // Offsets in starts_ are 32-bit; once the total would pass that range, recording stops for good
  // and the facts are freed, leaving complete() false.
  if (facts_.size() + tokens.size() > std::numeric_limits<uint32_t>::max()) {
    overflow_ = true;
    facts_.clear();
    facts_.shrink_to_fit();
    return;
  }
  // The search reads an ill-formed text back repaired, whose words may differ: no facts.
  if (!is_valid_utf8(text)) {
    // kAnyFacts still gives one entry per token, so the counts line up with the postings.
    doc_facts_.assign(tokens.size(), core_search::kAnyFacts);
  } else {
    core_search::lowercase_full_into(text, lowered_);
    core_search::word_facts(lowered_, tokens, doc_facts_);
  }
  facts_.insert(facts_.end(), doc_facts_.begin(), doc_facts_.end());
  // starts_ begins with 0, so after n documents it holds n+1 entries, and document d's facts lie
  // in [starts_[d], starts_[d+1]).
  starts_.push_back(static_cast<uint32_t>(facts_.size()));
}

Result<void> write_word_positions(const PostingTable& table, const WordPositionRecorder& recorder,
                                  uint64_t docs_size, uint64_t text_size,
                                  const std::string& bucket_dir) {
  if (!recorder.complete()) return {};
  const uint64_t doc_count = table.document_count();
  if (recorder.starts_.size() != doc_count + 1)
    return Error("word positions: document facts do not match the documents");
  // The dictionary's order: tokens by key bytes. A document meets its tokens in that
  // order too, the order its facts were recorded in.
  std::vector<uint32_t> order(table.token_count());
  for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return table.key(a) < table.key(b); });
  uint64_t posting_count = 0;
  for (uint32_t t : order) posting_count += table.postings(t).size();
  if (posting_count != recorder.facts_.size())
    return Error("word positions: postings do not match the recorded tokens");

  auto out = FileWriter::create(bucket_dir + "/" + kWordPositionsFileName, kPosWriteBuffer);
  if (!out) return std::move(out).error();
  std::byte header[kPosHeaderSize];
  encode_pos_header({table.token_count(), doc_count, posting_count, docs_size, text_size}, header);
  Result<void> r = out->write({reinterpret_cast<const char*>(header), sizeof header});
  // next[d] indexes document d's next unread fact: for a document with tokens "a" and "b", the
  // fact for "a" is taken when token "a" is visited, and the fact for "b" later.
  std::vector<uint32_t> next(recorder.starts_.begin(), recorder.starts_.end() - 1);
  for (uint32_t t : order) {
    for (uint32_t d : table.postings(t)) {
      // Reading past a document's range would take the facts of the next document.
      if (next[d] >= recorder.starts_[d + 1])
        return Error("word positions: a document has more postings than tokens");
      const core_search::WordFacts& f = recorder.facts_[next[d]++];
      // Once a write fails, r stays failed and the remaining writes for this token are skipped;
      // the error is returned after the token.
      if (r) r = out->write_u16(f.exact);
      if (r) r = out->write_u16(f.affix);
    }
    if (!r) return r;
  }
  for (uint64_t d = 0; d < doc_count; ++d) {
    // Every document must have used all of its facts, or the postings and the recorded tokens
    // disagree.
    if (next[d] != recorder.starts_[d + 1])
      return Error("word positions: a document has fewer postings than tokens");
  }
  return out->close();
}

}  // namespace mirta::index
