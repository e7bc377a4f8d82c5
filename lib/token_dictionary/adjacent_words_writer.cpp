/*
 * Builds the adjacent-words file. For each fixed-size record of a docs file, it finds the
 * document's span in the text file and computes a 64-bit signature from the lowercased words,
 * pairing each word with the first character of the word after it. The signatures follow a header,
 * written through one buffered SectionWriter starting at offset 0. write_adjacent_words_file maps
 * both inputs read-only and creates the output. It also passes a check callback that, every 65536
 * documents, releases the pages already read from both mappings; this relies on the texts lying in
 * document order. Any error stops the write and carries the path it concerns.
 */
#include "token_dictionary/adjacent_words_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_handle.h"
#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "index_format/adjacent_words_format.h"
#include "index_format/search_doc_format.h"
#include "token_dictionary/section_writer.h"

namespace mirta::token_dictionary {

using namespace index_format;

namespace {

// Documents between two checks.
constexpr uint64_t kDocsPerCheck = 1 << 16;

// A whole file mapped read-only (nothing mapped when it is empty).
class MappedInput {
 public:
  // Unmaps only when open mapped something; an empty or never opened file leaves data_ null.
  ~MappedInput() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  // Once made, the mapping does not depend on the descriptor staying open.
  Result<void> open(const std::string& path) {
    auto file = open_for_reading(path);
    if (!file) return std::move(file).error().context("open " + path);
    auto size = file->size();
    if (!size) return std::move(size).error().context("read " + path);
    size_ = *size;
    // mmap rejects a zero length, so an empty file keeps data_ null and bytes() gives an empty
    // span.
    if (size_ == 0) return {};
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file->fd(), 0);
    if (p == MAP_FAILED) return Error::from_errno(errno).context("read " + path);
    data_ = p;
    ::madvise(data_, size_, MADV_SEQUENTIAL);
    return {};
  }
  // Lets the pages below `offset` go: read once, they need not stay counted as ours.
  void drop_below(uint64_t offset) {
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE));
    // Clamps offset to the mapping, then rounds down to a whole page so only pages lying entirely
    // below offset go. For example, with 4096-byte pages and offset 10000, end is 8192, and the
    // page holding bytes 8192 to 9999 stays.
    const uint64_t end = std::min(offset, size_) / page * page;
    // On a private read-only file mapping, dropped pages are refaulted from the file if touched
    // again, so they are only reread, not lost.
    if (data_ != nullptr && end > 0) ::madvise(data_, end, MADV_DONTNEED);
  }
  // For an empty file this is a null pointer with size 0.
  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(data_), static_cast<size_t>(size_)};
  }

 private:
  void* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace

// The thread_local buffers keep their capacity across calls, so a call allocates only when a text
// outgrows the earlier ones; each thread has its own pair.
uint64_t adjacent_words_signature(std::string_view text) {
  thread_local std::string repaired;
  thread_local std::string lowered;
  // Invalid UTF-8 is repaired lossily first, so the words match what the search reads back. text
  // then views the thread-local copy, which is valid until this thread's next call.
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  core_search::lowercase_full_into(text, lowered);
  uint64_t signature = 0;
  std::string_view previous;
  // ORs adjacent_words_bits over each pair of consecutive word runs, taking the whole earlier run
  // and the first scalar of the later one. The first run only becomes previous, so a text of zero
  // or one word gives 0, and repeated pairs add no bits.
  core_search::for_each_word_run(lowered, [&](std::string_view run, size_t) {
    if (!previous.empty()) {
      // Starting at position 0, next_scalar yields the run's first character.
      size_t pos = 0;
      signature |= adjacent_words_bits(previous, core_search::next_scalar(run, pos));
    }
    previous = run;
  });
  return signature;
}

Result<void> write_adjacent_words(std::span<const std::byte> docs, SearchDocLayout layout,
                                  std::span<const std::byte> text, int fd,
                                  const WriteCheck& check) {
  // Checked before anything is written, so a docs file cut mid-record leaves the output untouched.
  if (docs.size() % layout.record_size != 0)
    return Error("adjacent words: the docs file holds no whole number of records");
  const uint64_t count = docs.size() / layout.record_size;
  SectionWriter out(fd, 0);
  std::byte header[kAdjHeaderSize];
  // The header records the document count and the byte sizes of both inputs.
  encode_adj_header({count, docs.size(), text.size()}, header);
  if (auto r = out.write(header, sizeof header); !r) return r;
  for (uint64_t n = 0; n < count; ++n) {
    // Runs at n = 0, 65536, 131072 and so on, each time with n documents done, before document n
    // is read.
    if (check && n % kDocsPerCheck == 0) {
      if (auto r = check(n); !r) return r;
    }
    const SearchDoc doc = decode_search_doc(docs.data() + n * layout.record_size, layout);
    // Two comparisons so that offset plus length cannot overflow. For example, offset 100 with
    // length 50 in a 120-byte text fails because 50 > 120 - 100.
    if (doc.text_offset > text.size() || doc.text_length > text.size() - doc.text_offset) {
      return Error("adjacent words: document " + std::to_string(n) +
                   " has its text past the end of the text file");
    }
    const std::string_view t(reinterpret_cast<const char*>(text.data()) + doc.text_offset,
                             doc.text_length);
    // One little-endian u64 per document follows the header, so document n's signature lies at the
    // header size plus 8n.
    if (auto r = out.write_u64(adjacent_words_signature(t)); !r) return r;
  }
  // Writes out the last buffered signatures, up to 1 MiB of them.
  return out.flush();
}

Result<void> write_adjacent_words_file(const std::string& docs_path, SearchDocLayout layout,
                                       const std::string& text_path, const std::string& out_path) {
  MappedInput docs;
  if (auto r = docs.open(docs_path); !r) return r;
  MappedInput text;
  if (auto r = text.open(text_path); !r) return r;
  // O_TRUNC empties an existing file, as write_adjacent_words needs an empty one.
  const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + out_path);
  FileHandle file(fd);
  // Texts lie in document order in the files mirta-index writes: what is behind is done
  // (a text further back would only be read in again).
  const auto drop = [&](uint64_t done) {
    // Called with done = n before document n is read. Document done - 1 is the last one finished;
    // its record and the start of its text stay mapped while everything before them is dropped.
    if (done > 0) {
      const uint64_t at = (done - 1) * layout.record_size;
      // Decoded before drop_below, while its page is certainly mapped in.
      const SearchDoc last = decode_search_doc(docs.bytes().data() + at, layout);
      docs.drop_below(at);
      text.drop_below(last.text_offset);
    }
    // Never fails, so this callback only frees memory and never stops the write.
    return Result<void>();
  };
  if (auto r = write_adjacent_words(docs.bytes(), layout, text.bytes(), fd, drop); !r)
    return std::move(r).error().context("write " + out_path);
  // Closes explicitly so that a failing close is reported rather than lost.
  if (::close(file.release()) != 0) return Error::from_errno(errno).context("close " + out_path);
  return {};
}

}  // namespace mirta::token_dictionary
