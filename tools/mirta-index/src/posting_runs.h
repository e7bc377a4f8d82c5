// Sorted runs of postings on disk, for builds whose postings do not fit the memory budget:
// each run holds the postings of a stretch of consecutive documents, grouped by token in
// key byte order, and the merge hands out every token once, in key byte order, with the
// postings of all runs joined (runs are cut in document order, so they stay ascending).
// A run file has no name: it disappears with the process, whatever ends it. One thread.
//
// A run, token after token: u32 token number, u32 count, count document numbers, then, in
// a run with facts, count packed word facts. Host byte order: only this process reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"
#include "scratch_file.h"

namespace mirta::index {

struct PostingRun {
  FileHandle file;
  uint64_t size = 0;  // bytes
  bool with_facts = false;
  unsigned level = 0;  // 0 when cut, one more than its inputs when merged
};

// Writes one run into a new scratch file in `dir`: `tokens` ascending by key, token k with
// the next `counts[k]` postings of `docs` (and of `facts` when not empty).
Result<PostingRun> write_posting_run(const std::string& dir, std::span<const uint32_t> tokens,
                                     std::span<const uint32_t> counts,
                                     std::span<const uint32_t> docs,
                                     std::span<const uint32_t> facts);

// Reads the runs back together, token by token in key order. Memory: a buffer per run
// and the postings of one token.
class RunMerger {
 public:
  using KeyFn = std::function<std::string_view(uint32_t)>;
  // `buffer`: bytes read at a time from each run.
  RunMerger(std::vector<PostingRun>& runs, KeyFn key, size_t buffer);

  // The next token with its postings and, when every run has them, their facts; false
  // after the last. Errors: a failed read, or a run that ends inside a token.
  Result<bool> next(uint32_t& token, std::vector<uint32_t>& docs, std::vector<uint32_t>& facts);
  bool with_facts() const { return with_facts_; }

 private:
  struct Cursor {
    const PostingRun* run;
    uint64_t at = 0;  // file offset of buffer_[0]
    std::vector<uint32_t> buffer;
    size_t pos = 0;
    size_t end = 0;
    uint32_t token = 0;  // the head token, valid while !done
    bool done = false;
  };

  Result<void> fill(Cursor& c);
  Result<uint32_t> read_u32(Cursor& c);
  Result<void> read_u32s(Cursor& c, size_t n, std::vector<uint32_t>* out);
  Result<void> advance(Cursor& c);
  bool before(size_t a, size_t b) const;

  std::vector<Cursor> cursors_;
  std::vector<size_t> heap_;  // cursors not done, least head first
  KeyFn key_;
  bool with_facts_ = true;
  bool started_ = false;
};

// Merges `runs` (cut in document order) into one run in a new scratch file in `dir`, so
// that the runs open at once stay few whatever the budget.
Result<PostingRun> merge_posting_runs(const std::string& dir, std::vector<PostingRun> runs,
                                      RunMerger::KeyFn key);

}  // namespace mirta::index
