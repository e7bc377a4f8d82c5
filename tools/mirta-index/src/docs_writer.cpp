/*
 * Appends encoded search documents to the docs file, in the narrow layout until a text offset
 * needs the wide one. add then calls widen, which happens at most once. widen closes the narrow
 * file, reads its records back in batches, re-encodes each as wide into a new file, deletes the
 * narrow file and continues writing there.
 */
#include "docs_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_handle.h"
#include "index_format/manifest_format.h"
#include "index_format/text_file_format.h"

namespace mirta::index {

using namespace index_format;

namespace {

constexpr size_t kDocsWriteBuffer = 1024 * 1024;
// Records read back at a time when widening.
constexpr size_t kWidenBatch = 64 * 1024;

std::string docs_path(const std::string& dir, SearchDocLayout layout) {
  return dir + "/" + docs_file_name(layout);
}

}  // namespace

Result<DocsWriter> DocsWriter::create(const std::string& dir, bool wide) {
  const SearchDocLayout layout = wide ? kWideDocs : kNarrowDocs;
  auto out = FileWriter::create(docs_path(dir, layout), kDocsWriteBuffer);
  if (!out) return std::move(out).error();
  return DocsWriter(dir, layout, std::move(out).value());
}

Result<void> DocsWriter::add(const SearchDoc& doc) {
  // After widen, layout_ is wide, so later documents skip this check.
  if (!layout_.wide && needs_wide_docs(doc.text_offset)) {
    if (auto r = widen(); !r) return r;
  }
  // The buffer is sized for a wide record but used for either layout; only layout_.record_size
  // bytes are written.
  std::byte record[kWideSearchDocSize];
  encode_search_doc(doc, layout_, record);
  return out_->write({reinterpret_cast<const char*>(record), layout_.record_size});
}

Result<void> DocsWriter::close() {
  if (!out_) return Error("the docs file was left unfinished");
  return out_->close();
}

Result<void> DocsWriter::widen() {
  const std::string narrow_path = docs_path(dir_, kNarrowDocs);
  // Closing first puts every buffered narrow record on disk before it is read back. Once out_ is
  // reset, any failure from here on leaves close reporting the file unfinished and size returning
  // 0.
  if (auto r = out_->close(); !r) return r;
  out_.reset();
  auto wide = FileWriter::create(docs_path(dir_, kWideDocs), kDocsWriteBuffer);
  if (!wide) return std::move(wide).error();
  auto narrow = open_for_reading(narrow_path);
  if (!narrow) return std::move(narrow).error().context("open " + narrow_path);

  std::vector<std::byte> in(kWidenBatch * kSearchDocSize);
  std::vector<std::byte> widened(kWidenBatch * kWideSearchDocSize);
  size_t held = 0;  // bytes of `in` read and not yet converted
  for (;;) {
    const ssize_t n = ::read(narrow->fd(), in.data() + held, in.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno).context("read " + narrow_path);
    held += static_cast<size_t>(n);
    // A read may stop mid-record: e.g. with 2.5 records held, 2 are converted and the half record
    // moves to the front to be completed by the next read.
    const size_t records = held / kSearchDocSize;
    for (size_t i = 0; i < records; ++i) {
      encode_search_doc(decode_search_doc(in.data() + i * kSearchDocSize, kNarrowDocs), kWideDocs,
                        widened.data() + i * kWideSearchDocSize);
    }
    if (auto r = wide->write(
            {reinterpret_cast<const char*>(widened.data()), records * kWideSearchDocSize});
        !r) {
      return r;
    }
    const size_t rest = held - records * kSearchDocSize;
    if (rest > 0) std::copy(in.begin() + records * kSearchDocSize, in.begin() + held, in.begin());
    held = rest;
    // End of file is acted on only after converting what the last read completed.
    if (n == 0) break;
  }
  if (held != 0) return Error("the docs file " + narrow_path + " ends inside a record");
  if (::unlink(narrow_path.c_str()) != 0) {
    return Error::from_errno(errno).context("remove " + narrow_path);
  }
  layout_ = kWideDocs;
  out_.emplace(std::move(wide).value());
  return {};
}

}  // namespace mirta::index
