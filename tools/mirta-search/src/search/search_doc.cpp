#include "search/search_doc.h"

#include "base/little_endian.h"
#include "base/utf8.h"
#include "index_format/text_file_format.h"

namespace mirta::search {

using namespace index_format;

namespace {

// Distances ahead, in candidates: far enough to hide a miss to memory, near enough that
// the lines are still cached when read.
constexpr size_t kRecordAhead = 32;
constexpr size_t kTextAhead = 8;

}  // namespace

Result<SearchDocFiles> SearchDocFiles::open(const std::string& docs_path,
                                            const std::string& text_path, SearchDocLayout layout) {
  auto docs = MappedFile::open(docs_path);
  if (!docs) return std::move(docs).error();
  auto text = MappedFile::open(text_path);
  if (!text) return std::move(text).error();
  return SearchDocFiles(std::move(docs).value(), std::move(text).value(), layout);
}

Result<SearchDocFiles> SearchDocFiles::open(IndexView& view) {
  auto docs = view.file(view.docs_path());
  if (!docs) return std::move(docs).error();
  auto text = view.file(view.text_path());
  if (!text) return std::move(text).error();
  return SearchDocFiles(std::move(docs).value(), std::move(text).value(), view.docs_layout());
}

namespace {

// Inlined by force: a call to a function that only prefetches counts as free of effects
// for the compiler, which then drops it with its prefetches.
[[gnu::always_inline]] inline void prefetch_record(const SearchDocFiles& files, uint32_t doc) {
  // A 28-byte record crosses a cache line boundary at almost every other document.
  if (const std::byte* record = files.record(doc)) {
    __builtin_prefetch(record);
    __builtin_prefetch(record + files.layout().record_size - 1);
  }
}

[[gnu::always_inline]] inline void prefetch_text(const SearchDocFiles& files, uint32_t doc) {
  const std::byte* record = files.record(doc);
  if (record == nullptr) return;
  const uint64_t text_offset = search_doc_text_offset(record, files.layout());
  const uint32_t text_length = load_u32_le(record + kSearchDocTextLengthAt);
  const std::span<const std::byte> texts = files.text();
  if (text_length == 0 || !text_within(texts.size(), text_offset, text_length)) return;
  __builtin_prefetch(texts.data() + text_offset);
  __builtin_prefetch(texts.data() + text_offset + text_length - 1);
}

}  // namespace

void SearchDocPrefetcher::before(size_t i) const {
  if (i + kRecordAhead < candidates_.size()) prefetch_record(files_, candidates_[i + kRecordAhead]);
  if (i + kTextAhead < candidates_.size()) prefetch_text(files_, candidates_[i + kTextAhead]);
}

void prefetch_search_docs(const SearchDocFiles& files, std::span<const uint32_t> docs) {
  for (const uint32_t doc : docs) prefetch_record(files, doc);
  for (const uint32_t doc : docs) prefetch_text(files, doc);
}

namespace {

// One copy per record, so that the stride and the offset's width are constants here.
template <bool kWide>
Result<SearchDoc> read_record_and_text(const SearchDocFiles& files, uint32_t doc_number,
                                       std::string& text) {
  constexpr SearchDocLayout kLayout = kWide ? kWideDocs : kNarrowDocs;
  const std::span<const std::byte> docs = files.docs();
  const uint64_t record_offset = uint64_t{doc_number} * kLayout.record_size;
  if (record_offset + kLayout.record_size > docs.size()) return Error(kShortRead);
  const SearchDoc doc = decode_search_doc(docs.data() + record_offset, kLayout);

  const std::span<const std::byte> texts = files.text();
  if (!text_within(texts.size(), doc.text_offset, doc.text_length)) return Error(kShortRead);
  text.assign(reinterpret_cast<const char*>(texts.data()) + doc.text_offset, doc.text_length);
  if (files.damaged()) return Error(kShortRead);
  if (!is_valid_utf8(text)) text = lossy_utf8(text);
  return doc;
}

}  // namespace

Result<SearchDoc> read_search_doc(const SearchDocFiles& files, uint32_t doc_number,
                                  std::string& text) {
  return files.layout().wide ? read_record_and_text<true>(files, doc_number, text)
                             : read_record_and_text<false>(files, doc_number, text);
}

}  // namespace mirta::search
