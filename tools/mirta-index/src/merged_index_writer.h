// Writes the lexical bucket files, the token dictionary and the word positions of a build
// whose postings went to sorted runs (posting_runs.h), in one merge of the runs: every
// token once, in key byte order, each to its bucket and to both files. The bytes are
// those the in-memory path writes (lexical_files.h, token_dictionary_writer.h). Memory:
// the longest posting list (about 28 bytes per posting), a read buffer per run and a
// write buffer per bucket file. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "posting_table.h"
#include "token_dictionary/doc_impacts.h"

namespace mirta::index {

struct MergeInputs {
  PostingTable& table;  // finished, with runs
  const token_dictionary::DocImpactRecorder& impacts;
  bool with_positions = false;  // whether the runs carry complete word facts
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
  std::string bucket_dir;  // exists, empty
  bool with_index_files = false;
};

// `on_bucket(b)`: the share of the tokens written, in buckets' worth (0..255).
Result<void> write_merged_index(const MergeInputs& in,
                                const std::function<void(unsigned)>& on_bucket);

}  // namespace mirta::index
