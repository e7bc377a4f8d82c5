/*
 * Writes sorted posting runs into scratch files and reads them back merged. write_posting_run
 * streams one run out. RunMerger keeps one buffered cursor per run in a heap ordered by the key of
 * each cursor's head token. merge_posting_runs folds several runs into one run file of the same
 * layout, one level higher. Cursors read whole u32 words and refill lazily, so one token's record
 * can span several refills.
 */
#include "posting_runs.h"

#include <algorithm>

#include "token_dictionary/section_writer.h"

namespace mirta::index {
namespace {

constexpr size_t kMergeReadBuffer = 1024 * 1024;

}  // namespace

Result<PostingRun> write_posting_run(const std::string& dir, std::span<const uint32_t> tokens,
                                     std::span<const uint32_t> counts,
                                     std::span<const uint32_t> docs,
                                     std::span<const uint32_t> facts) {
  auto file = create_scratch_file(dir);
  if (!file) return std::move(file).error();
  token_dictionary::SectionWriter out(file->fd(), 0);
  // `at` walks docs and facts together, so facts, when present, line up with docs posting by
  // posting.
  const bool with_facts = !facts.empty();
  size_t at = 0;
  Result<void> r;
  for (size_t k = 0; k < tokens.size() && r; ++k) {
    const uint32_t head[2] = {tokens[k], counts[k]};
    r = out.write(head, sizeof head);
    if (r) r = out.write(docs.data() + at, counts[k] * sizeof(uint32_t));
    if (r && with_facts) r = out.write(facts.data() + at, counts[k] * sizeof(uint32_t));
    at += counts[k];
  }
  if (r) r = out.flush();
  if (!r) return std::move(r).error().context("write a scratch file");
  // Computed from the inputs: 2 tokens with counts 3 and 1, with facts, give 2*8 + 4*4*2 = 48
  // bytes.
  const uint64_t size =
      2 * sizeof(uint32_t) * tokens.size() + docs.size() * sizeof(uint32_t) * (with_facts ? 2 : 1);
  return PostingRun{std::move(file).value(), size, with_facts};
}

RunMerger::RunMerger(std::vector<PostingRun>& runs, KeyFn key, size_t buffer)
    : key_(std::move(key)) {
  // At least two words per buffer, whatever byte count is asked for.
  const size_t words = std::max<size_t>(buffer / sizeof(uint32_t), 2);
  for (const PostingRun& run : runs) {
    cursors_.push_back({&run, 0, std::vector<uint32_t>(words)});
    // True only if every run carries facts; with no runs it stays true.
    with_facts_ = with_facts_ && run.with_facts;
  }
}

// Example with a 4-word buffer, pos 3 and end 4: word 3 moves to slot 0, `at` advances 12 bytes,
// end becomes 1, and up to 3 more words are read from file offset at+4.
Result<void> RunMerger::fill(Cursor& c) {
  // Keeps what is left of the buffer and reads on behind it.
  std::copy(c.buffer.begin() + static_cast<ptrdiff_t>(c.pos),
            c.buffer.begin() + static_cast<ptrdiff_t>(c.end), c.buffer.begin());
  c.at += c.pos * sizeof(uint32_t);
  c.end -= c.pos;
  c.pos = 0;
  const uint64_t from = c.at + c.end * sizeof(uint32_t);
  const uint64_t left = c.run->size - from;
  // Never reads past the run's size; at the end `want` is 0 and the caller sees pos == end.
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(left, (c.buffer.size() - c.end) * sizeof(uint32_t)));
  if (auto r = read_scratch(c.run->file.fd(), c.buffer.data() + c.end, want, from); !r) return r;
  c.end += want / sizeof(uint32_t);
  return {};
}

Result<uint32_t> RunMerger::read_u32(Cursor& c) {
  if (c.pos == c.end) {
    if (auto r = fill(c); !r) return std::move(r).error();
    // Callers read only after advance found more data, so running dry here means a truncated
    // record.
    if (c.pos == c.end) return Error("a scratch file ends inside a token");
  }
  return c.buffer[c.pos++];
}

// Appends `n` words to `out`, or skips them when `out` is null.
Result<void> RunMerger::read_u32s(Cursor& c, size_t n, std::vector<uint32_t>* out) {
  while (n > 0) {
    if (c.pos == c.end) {
      if (auto r = fill(c); !r) return r;
      if (c.pos == c.end) return Error("a scratch file ends inside a token");
    }
    // Copies as much as is buffered, then refills for the rest.
    const size_t k = std::min(n, c.end - c.pos);
    if (out)
      out->insert(out->end(), c.buffer.begin() + static_cast<ptrdiff_t>(c.pos),
                  c.buffer.begin() + static_cast<ptrdiff_t>(c.pos + k));
    c.pos += k;
    n -= k;
  }
  return {};
}

// Moves to the run's next token, or marks it done.
Result<void> RunMerger::advance(Cursor& c) {
  // The file offset of the next unread word equals the run size exactly at the end, so done needs
  // no read.
  if (c.at + c.pos * sizeof(uint32_t) == c.run->size) {
    c.done = true;
    return {};
  }
  auto token = read_u32(c);
  if (!token) return std::move(token).error();
  c.token = *token;
  return {};
}

// Whether cursor a's head comes out before cursor b's: the lesser key, and of one token
// the earlier run, whose documents come first.
bool RunMerger::before(size_t a, size_t b) const {
  const Cursor& x = cursors_[a];
  const Cursor& y = cursors_[b];
  // One token from two runs: the lower cursor index, which is the earlier run, goes first, so the
  // joined document lists stay ascending. Distinct tokens compare by key bytes.
  if (x.token == y.token) return a < b;
  return key_(x.token) < key_(y.token);
}

Result<bool> RunMerger::next(uint32_t& token, std::vector<uint32_t>& docs,
                             std::vector<uint32_t>& facts) {
  // std's heap functions keep the greatest element at the front; the reversed comparison puts the
  // least head there instead.
  const auto later = [this](size_t a, size_t b) { return before(b, a); };
  // The first call reads every run's first token and builds the heap.
  if (!started_) {
    started_ = true;
    for (size_t i = 0; i < cursors_.size(); ++i) {
      if (auto r = advance(cursors_[i]); !r) return std::move(r).error();
      if (!cursors_[i].done) heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
  if (heap_.empty()) return false;
  token = cursors_[heap_.front()].token;
  docs.clear();
  facts.clear();
  // Takes every cursor whose head is this token, earliest run first, appending each one's
  // documents in turn.
  while (!heap_.empty() && cursors_[heap_.front()].token == token) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Cursor& c = cursors_[heap_.back()];
    auto count = read_u32(c);
    if (!count) return std::move(count).error();
    if (auto r = read_u32s(c, *count, &docs); !r) return std::move(r).error();
    // A run's facts are skipped when not every run has them, but they must still be read past so
    // the cursor stays on record boundaries.
    if (c.run->with_facts) {
      if (auto r = read_u32s(c, *count, with_facts_ ? &facts : nullptr); !r)
        return std::move(r).error();
    }
    if (auto r = advance(c); !r) return std::move(r).error();
    if (c.done) {
      // pop_heap left this cursor at the back; a finished one is dropped rather than pushed back.
      heap_.pop_back();
    } else {
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
  }
  return true;
}

Result<PostingRun> merge_posting_runs(const std::string& dir, std::vector<PostingRun> runs,
                                      RunMerger::KeyFn key) {
  auto file = create_scratch_file(dir);
  if (!file) return std::move(file).error();
  PostingRun merged{std::move(file).value(), 0, true, 0};
  // One level above the highest input, so merge_full_level merges only runs of equal depth.
  for (const PostingRun& run : runs) merged.level = std::max(merged.level, run.level + 1);
  RunMerger merger(runs, std::move(key), kMergeReadBuffer);
  merged.with_facts = merger.with_facts();
  token_dictionary::SectionWriter out(merged.file.fd(), 0);
  std::vector<uint32_t> docs;
  std::vector<uint32_t> facts;
  for (;;) {
    uint32_t token = 0;
    auto more = merger.next(token, docs, facts);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const uint32_t head[2] = {token, static_cast<uint32_t>(docs.size())};
    Result<void> r = out.write(head, sizeof head);
    if (r) r = out.write(docs.data(), docs.size() * sizeof(uint32_t));
    // Facts are written only when every input had them, matching merged.with_facts.
    if (r && merged.with_facts) r = out.write(facts.data(), facts.size() * sizeof(uint32_t));
    if (!r) return std::move(r).error().context("write a scratch file");
    // Size grows by the 8-byte head and each word written, so it equals the file's length.
    merged.size += sizeof head + (docs.size() + facts.size()) * sizeof(uint32_t);
  }
  if (auto r = out.flush(); !r) return std::move(r).error().context("write a scratch file");
  return merged;
}

}  // namespace mirta::index
