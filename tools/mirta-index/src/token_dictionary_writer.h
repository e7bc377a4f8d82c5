// Writes the token dictionary of a finished index (layout in
// index_format/token_dictionary_format.h) from the posting table, through the writer the
// service shares (token_dictionary/dictionary_writer.h): every distinct token in byte
// order with its posting count, where its entry lies in the bucket files, and its
// postings ordered by impact, so that the autocomplete search can expand a prefix and
// stop early; and beside it the word positions of those postings. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "posting_table.h"
#include "token_dictionary/dictionary_writer.h"
#include "token_dictionary/doc_impacts.h"
#include "token_dictionary/word_positions_writer.h"

namespace mirta::index {

using token_dictionary::DocImpactRecorder;
using token_dictionary::WordPositionRecorder;

struct DictionaryInputs {
  const PostingTable& table;
  const DocImpactRecorder& impacts;
  const WordPositionRecorder& positions;  // no file when it is not complete
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
  std::string bucket_dir;  // holds the finished ".bin" files; the dictionary goes there too
};

Result<void> write_token_dictionary(const DictionaryInputs& in);

// Size and FNV-1a 64 of a written bucket file; `buffer` is the read buffer.
Result<token_dictionary::BucketFacts> bucket_facts(const std::string& path,
                                                   std::vector<char>& buffer);
// Creates `path` and fills it by `fill`; an error names the file.
Result<void> write_file(const std::string& path, const std::function<Result<void>(int)>& fill);

}  // namespace mirta::index
