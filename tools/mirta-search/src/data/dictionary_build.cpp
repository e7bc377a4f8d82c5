/*
 * Builds an index's token dictionary, word positions and adjacent words from its bucket, docs and
 * text files, each read mapped through the index's view. scan_buckets turns every bucket file into
 * sorted token rows whose keys and postings point into the kept mappings. record_documents then
 * feeds each document's text to the per-document facts recorder, and record_positions turns the
 * postings around per document. Each output goes through a PartialFile: it is created under a
 * temporary name, filled and synced, and renamed only once all three are whole, the dictionary
 * last. The check is asked between steps and every so many documents or posting reads, and its
 * error passes out unchanged.
 */
#include "data/dictionary_build.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/little_endian.h"
#include "base/scope_exit.h"
#include "base/utf8.h"
#include "data/index_build_files.h"
#include "index_format/adjacent_words_format.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/search_doc_format.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_pairs_format.h"
#include "index_format/word_positions_format.h"
#include "token_dictionary/adjacent_words_writer.h"
#include "token_dictionary/dictionary_writer.h"
#include "token_dictionary/word_positions_writer.h"

namespace mirta {

using namespace index_format;
using token_dictionary::BucketFacts;
using token_dictionary::DocImpactRecorder;
using token_dictionary::PostingsFn;
using token_dictionary::TokenRow;
using token_dictionary::WordPositionRecorder;

namespace {

// How often a long step asks whether to go on.
constexpr uint64_t kDocsPerCheck = 1 << 16;
// Posting lists read between checks, counted across every call of the postings function in
// build_token_dictionary.
constexpr size_t kTokensPerCheck = 1 << 10;

// The entries of one bucket file that a lookup can reach: keys of this bucket. A file
// whose last entry is cut short is refused, as a lookup of that entry would fail.
Result<void> scan_bucket(std::span<const std::byte> bin, uint32_t bucket, const std::string& name,
                         std::vector<TokenRow>& rows) {
  const uint64_t size = bin.size();
  uint64_t at = 0;
  // Each entry is a 16-bit key length, the key, a 32-bit count, then the document numbers. The
  // three checks below come in that order, so that each load stays inside the mapping.
  while (at < size) {
    const uint64_t room = size - at;
    const std::byte* entry = bin.data() + at;
    if (room < kKeyLengthSize) return Error("bucket file " + name + " ends inside an entry");
    const uint64_t key_length = load_u16_le(entry);
    if (room < bin_entry_docs_at(key_length))
      return Error("bucket file " + name + " ends inside an entry");
    const uint64_t count = load_u32_le(entry + bin_entry_count_at(key_length));
    const uint64_t entry_size = bin_entry_size(key_length, count);
    if (room < entry_size) return Error("bucket file " + name + " ends inside an entry");
    const std::string_view key(reinterpret_cast<const char*>(entry + kKeyLengthSize), key_length);
    if (lexical_bucket_for_token(key) == bucket) {
      // The row keeps a view of the key inside the mapping and the entry's offset, so the mapping
      // must outlive the row.
      rows.push_back({key, at, static_cast<uint32_t>(count), static_cast<uint8_t>(bucket)});
    }
    at += entry_size;
  }
  return {};
}

// The tokens of every bucket in byte order; of a key stored twice, the first entry, as
// the lookup finds it.
Result<std::vector<TokenRow>> scan_buckets(IndexView& view, const BuildCheck& check,
                                           std::vector<std::shared_ptr<const MappedFile>>& bins,
                                           std::vector<BucketFacts>& facts) {
  std::vector<TokenRow> rows;
  // Buckets are mapped one at a time and kept in `bins` in bucket order, so that bins[t.bucket]
  // later finds a row's file.
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    if (auto stop = check()) return std::move(*stop);
    const std::string name = lexical_bucket_file_name(b);
    auto bin = map_file(view, in_dir(view.lexical_bucket_dir(), name));
    if (!bin) return std::move(bin).error();
    const std::span<const std::byte> bytes = (*bin)->bytes();
    if (auto r = scan_bucket(bytes, b, name, rows); !r) return std::move(r).error();
    facts.push_back(token_dictionary::bucket_facts_of(bytes));
    if ((*bin)->damaged()) return Error("bucket file " + name + " was cut short while read");
    bins.push_back(std::move(bin).value());
  }
  // A key can repeat only within one bucket, since each bucket keeps only its own keys. Ties sort
  // by offset, so std::unique keeps the earlier entry in the file. Example: key "ab" at offsets 40
  // and 900 leaves the row at 40.
  std::sort(rows.begin(), rows.end(), [](const TokenRow& a, const TokenRow& b) {
    return a.key != b.key ? a.key < b.key : a.bin_offset < b.bin_offset;
  });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const TokenRow& a, const TokenRow& b) { return a.key == b.key; }),
             rows.end());
  return rows;
}

// Reads every document's text in document order into `docs`.
Result<void> record_documents(std::span<const std::byte> records, SearchDocLayout layout,
                              std::span<const std::byte> text, const BuildCheck& check,
                              DocImpactRecorder& docs) {
  // A trailing piece shorter than record_size is not counted as a document.
  const uint64_t count = records.size() / layout.record_size;
  if (count > kMaxDocumentNumber + 1) return Error("the docs file holds more than 2^32 documents");
  for (uint64_t n = 0; n < count; ++n) {
    if (n % kDocsPerCheck == 0) {
      if (auto stop = check()) return std::move(*stop);
    }
    const SearchDoc doc = decode_search_doc(records.data() + n * layout.record_size, layout);
    // Written as two comparisons so that offset plus length cannot overflow. Example: with a
    // 100-byte text file, offset 90 and length 20 fails, as 20 > 100 - 90.
    if (doc.text_offset > text.size() || doc.text_length > text.size() - doc.text_offset) {
      return Error("document " + std::to_string(n) + " has its text past the end of the text file");
    }
    docs.add({reinterpret_cast<const char*>(text.data()) + doc.text_offset, doc.text_length});
  }
  return {};
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// The name has the shape <path>.tmp-<pid>-<n>. The pid lets remove_interrupted_builds tell whose
// file it is, the counter keeps names apart within one process, and O_EXCL at creation refuses any
// clash.
std::string temporary_name(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  return path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// The process that wrote a partial dictionary or word positions file named `name`, or 0
// when it is not one.
pid_t writer_of(std::string_view name) {
  bool partial = false;
  for (const char* file : {kTokenDictionaryFileName, kWordPositionsFileName, kAdjacentWordsFileName,
                           kWordPairsFileName}) {
    const std::string prefix = std::string(file) + std::string(kTemporaryMark);
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      partial = true;
      break;
    }
  }
  if (!partial) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() + name.size() || *end != '-') return 0;
  return pid;
}

// A file written under a temporary name beside `path` and renamed into place once whole;
// removed unless it was.
class PartialFile {
 public:
  // temp_relative_ is built from path_, which is declared before it and so is set first.
  PartialFile(IndexView& view, std::string path)
      : view_(view),
        path_(std::move(path)),
        temp_relative_(view.relative(temporary_name(path_))),
        final_relative_(view.relative(path_)) {}
  // Only a temporary file not yet renamed is removed; a renamed one stays unless remove() is
  // called.
  ~PartialFile() {
    if (pending_) ::unlinkat(view_.dir_fd(), temp_relative_.c_str(), 0);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // O_EXCL makes creation fail rather than reuse a file already at the temporary name.
  Result<void> create() {
    if (view_.dir_fd() < 0)
      return Error::from_errno(view_.dir_errno()).context("open index directory");
    const int fd = ::openat(view_.dir_fd(), temp_relative_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Error::from_errno(errno).context("create " + lossy_utf8(path_));
    file_ = FileHandle(fd);
    pending_ = true;
    return {};
  }
  int fd() const { return file_.fd(); }
  // On disk before it is named: a crash must not leave a named file cut short.
  Result<void> sync() {
    // Until this succeeds, written() stays false, so build_token_dictionary does not rename a
    // positions file whose data may not be on disk.
    if (::fdatasync(file_.fd()) != 0 || ::close(file_.release()) != 0)
      return Error::from_errno(errno).context("write " + lossy_utf8(path_));
    written_ = true;
    return {};
  }
  bool written() const { return written_; }
  Result<void> rename() {
    if (::renameat(view_.dir_fd(), temp_relative_.c_str(), view_.dir_fd(),
                   final_relative_.c_str()) != 0)
      return Error::from_errno(errno).context("rename into " + lossy_utf8(path_));
    // From here on the destructor leaves the file alone; undoing the rename needs remove().
    pending_ = false;
    return {};
  }
  // Takes a renamed file away again.
  void remove() { ::unlinkat(view_.dir_fd(), final_relative_.c_str(), 0); }
  const std::string& path() const { return path_; }

 private:
  IndexView& view_;
  const std::string path_;
  const std::string temp_relative_;
  const std::string final_relative_;
  FileHandle file_;
  bool pending_ = false;  // the temporary file is there
  bool written_ = false;
};

// Fills `file` by `write`; a write failure names the file, the check's own error passes
// unchanged.
Result<void> fill(PartialFile& file, const BuildCheck& check,
                  const std::function<Result<void>(int)>& write) {
  if (auto r = file.create(); !r) return r;
  // A failed write may come from the writer's own stop. Asking the check first returns that error
  // unchanged, not wrapped with the file name.
  if (auto r = write(file.fd()); !r) {
    if (auto stop = check()) return std::move(*stop);
    return std::move(r).error().context("write " + lossy_utf8(file.path()));
  }
  return file.sync();
}

// Records the word facts of every document, its tokens being those whose postings name
// it: the postings turned around, per document its rows (ascending, so its tokens come
// in byte order). False when there are too many postings for the file's offsets.
Result<bool> record_positions(std::span<const TokenRow> rows, const PostingsFn& postings,
                              std::span<const std::byte> records, SearchDocLayout layout,
                              std::span<const std::byte> text, const BuildCheck& check,
                              WordPositionRecorder& out) {
  const uint64_t doc_count = records.size() / layout.record_size;
  uint64_t posting_count = 0;
  for (const TokenRow& t : rows) posting_count += t.count;
  // starts and rows_of hold 32-bit positions, so a count above that skips the word positions
  // instead of failing the build.
  if (posting_count > std::numeric_limits<uint32_t>::max()) return false;
  // A counting sort. starts[d + 1] first counts the postings of document d, then the prefix sum
  // makes starts[d] where d's rows begin. Example: counts 2, 0, 1 give starts 0, 2, 2, 3.
  std::vector<uint32_t> starts(doc_count + 1, 0);
  std::vector<uint32_t> list;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (auto read = postings(r, list); !read) return std::move(read).error();
    for (uint32_t d : list) {
      if (d >= doc_count) return Error("word positions: a posting names no document");
      ++starts[d + 1];
    }
  }
  for (uint64_t d = 0; d < doc_count; ++d) starts[d + 1] += starts[d];
  std::vector<uint32_t> rows_of(posting_count);
  {
    // next[d] is the next free slot of document d. Rows are visited in ascending order, so each
    // document's slice of rows_of is ascending; since rows are sorted by key, its tokens come in
    // byte order.
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (size_t r = 0; r < rows.size(); ++r) {
      // The postings are read a second time rather than kept, so only one list is held at once.
      if (auto read = postings(r, list); !read) return std::move(read).error();
      for (uint32_t d : list) rows_of[next[d]++] = static_cast<uint32_t>(r);
    }
  }
  std::vector<std::string_view> tokens;
  for (uint64_t n = 0; n < doc_count; ++n) {
    if (n % kDocsPerCheck == 0) {
      if (auto stop = check()) return std::move(*stop);
    }
    tokens.clear();
    for (uint32_t i = starts[n]; i < starts[n + 1]; ++i) tokens.push_back(rows[rows_of[i]].key);
    // In build_token_dictionary, record_documents has already checked these text bounds on the
    // same mappings.
    const SearchDoc doc = decode_search_doc(records.data() + n * layout.record_size, layout);
    out.add({reinterpret_cast<const char*>(text.data()) + doc.text_offset, doc.text_length},
            tokens);
  }
  return out.complete();
}

}  // namespace

size_t remove_interrupted_builds(IndexView& view) {
  if (view.dir_fd() < 0) return 0;
  // The bucket directory is opened through the index's own directory descriptor, so a directory
  // swapped in meanwhile is not scanned instead.
  const int fd = ::openat(view.dir_fd(), view.relative(view.lexical_bucket_dir()).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  const ScopeExit close_dir([&] { ::closedir(dir); });
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = writer_of(entry->d_name);
    // This process's own pid is skipped, as its partial files may belong to a build still running
    // here.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only probes. Success, or any error but ESRCH (EPERM for another user's process,
    // say), means the process exists, and its file is kept.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still be at it
    // A failed unlink is not counted.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

std::string token_dictionary_path(const IndexView& view) {
  return in_dir(view.lexical_bucket_dir(), kTokenDictionaryFileName);
}

Result<void> build_token_dictionary(IndexView& view, const BuildCheck& check) {
  // bins must live to the end, as the rows' keys and the postings function point into these
  // mappings.
  std::vector<std::shared_ptr<const MappedFile>> bins;
  std::vector<BucketFacts> buckets;
  auto rows = scan_buckets(view, check, bins, buckets);
  if (!rows) return std::move(rows).error();

  auto docs_file = map_file(view, view.docs_path());
  if (!docs_file) return std::move(docs_file).error();
  auto text_file = map_file(view, view.text_path());
  if (!text_file) return std::move(text_file).error();
  DocImpactRecorder docs;
  if (auto r = record_documents((*docs_file)->bytes(), view.docs_layout(), (*text_file)->bytes(),
                                check, docs);
      !r)
    return r;
  if ((*docs_file)->damaged() || (*text_file)->damaged())
    return Error("the docs or text file was cut short while read");

  size_t read_since_check = 0;
  // Reads one row's posting list straight from its mapped bucket entry. The counter spans every
  // call, so the check is asked once per kTokensPerCheck reads, whoever the caller.
  const PostingsFn postings = [&](size_t row, std::vector<uint32_t>& out) -> Result<void> {
    if (++read_since_check == kTokensPerCheck) {
      read_since_check = 0;
      if (auto stop = check()) return std::move(*stop);
    }
    const TokenRow& t = (*rows)[row];
    const std::byte* values =
        bins[t.bucket]->bytes().data() + t.bin_offset + bin_entry_docs_at(t.key.size());
    out.resize(t.count);
    for (uint32_t i = 0; i < t.count; ++i) out[i] = load_u32_le(values + i * kDocNumberSize);
    if (bins[t.bucket]->damaged()) return Error("a bucket file was cut short while read");
    return {};
  };
  const uint64_t docs_size = (*docs_file)->bytes().size();
  const uint64_t text_size = (*text_file)->bytes().size();

  // The PartialFile objects stay in scope to the end, so any early return removes each temporary
  // file not yet renamed.
  PartialFile dictionary(view, token_dictionary_path(view));
  {
    const token_dictionary::DictionaryParts parts{*rows,   postings,  docs,
                                                  buckets, docs_size, text_size};
    if (auto r = fill(dictionary, check,
                      [&](int fd) { return token_dictionary::write_token_dictionary(parts, fd); });
        !r)
      return r;
  }
  // The facts are released once the dictionary is on disk, before the word positions take their
  // memory.
  docs = DocImpactRecorder();

  // The word positions, written before the dictionary is named: a search that finds the
  // dictionary finds them too.
  PartialFile positions(view, in_dir(view.lexical_bucket_dir(), kWordPositionsFileName));
  {
    WordPositionRecorder recorder;
    auto recorded = record_positions(*rows, postings, (*docs_file)->bytes(), view.docs_layout(),
                                     (*text_file)->bytes(), check, recorder);
    if (!recorded) return std::move(recorded).error();
    // False means too many postings: no positions file is written, and the dictionary is still
    // named below without it.
    if (*recorded) {
      const token_dictionary::WordPositionParts parts{rows->size(), postings, recorder, docs_size,
                                                      text_size};
      if (auto r = fill(positions, check,
                        [&](int fd) { return token_dictionary::write_word_positions(parts, fd); });
          !r)
        return r;
    }
  }
  PartialFile adjacent(view, in_dir(view.lexical_bucket_dir(), kAdjacentWordsFileName));
  // The adjacent words writer asks this between its steps; its argument is not used.
  const token_dictionary::WriteCheck between = [&](uint64_t) -> Result<void> {
    if (auto stop = check()) return std::move(*stop);
    return {};
  };
  if (auto r = fill(adjacent, check,
                    [&](int fd) {
                      return token_dictionary::write_adjacent_words(
                          (*docs_file)->bytes(), view.docs_layout(), (*text_file)->bytes(), fd,
                          between);
                    });
      !r)
    return r;
  // Checked again after the last read of the docs and text files.
  if ((*docs_file)->damaged() || (*text_file)->damaged())
    return Error("the docs or text file was cut short while read");
  // The last check before any rename, so a stop at or before this point leaves nothing named.
  if (auto stop = check()) return std::move(*stop);
  // Named before the dictionary, as the word positions: a search that finds the
  // dictionary finds them whole.
  if (auto r = adjacent.rename(); !r) return r;
  const bool with_positions = positions.written();
  if (with_positions) {
    if (auto r = positions.rename(); !r) {
      // Each failed rename takes back the ones already done, so the files end up named all
      // together or not at all.
      adjacent.remove();
      return r;
    }
  }
  if (auto r = dictionary.rename(); !r) {
    adjacent.remove();
    if (with_positions) positions.remove();
    return r;
  }
  return {};
}

}  // namespace mirta
