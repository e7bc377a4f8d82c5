#include "search/search_doc.h"

#include <cstring>

#include "base/utf8.h"

namespace mirta::search {
namespace {

constexpr size_t kIdOffset = 0;
constexpr size_t kLatitudeOffset = 8;
constexpr size_t kLongitudeOffset = 12;
constexpr size_t kAttr1Offset = 16;
constexpr size_t kAttr2Offset = 17;
constexpr size_t kAttr3Offset = 18;
constexpr size_t kTextOffsetOffset = 20;
constexpr size_t kTextLengthOffset = 24;
// A read costs about as much as copying 10 KB more, so a 64 KiB window pays off only
// when candidates lie a few KB apart on average.
constexpr size_t kReadWindow = 64 * 1024;
constexpr uint64_t kDenseGap = 4 * 1024;

float load_f32_le(const std::byte* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

SearchDoc decode_search_doc(const std::byte* record) {
  SearchDoc doc;
  doc.id = load_u64_le(record + kIdOffset);
  doc.latitude = load_f32_le(record + kLatitudeOffset);
  doc.longitude = load_f32_le(record + kLongitudeOffset);
  doc.attr1 = static_cast<uint8_t>(record[kAttr1Offset]);
  doc.attr2 = static_cast<uint8_t>(record[kAttr2Offset]);
  doc.attr3 = load_u16_le(record + kAttr3Offset);
  doc.text_offset = load_u32_le(record + kTextOffsetOffset);
  doc.text_length = load_u32_le(record + kTextLengthOffset);
  return doc;
}

Result<SearchDocFiles> SearchDocFiles::open(const std::string& docs_path, const std::string& text_path) {
  auto docs = open_for_reading(docs_path);
  if (!docs) return std::move(docs).error();
  auto text = open_for_reading(text_path);
  if (!text) return std::move(text).error();
  auto docs_size = docs->size();
  if (!docs_size) return std::move(docs_size).error();
  auto text_size = text->size();
  if (!text_size) return std::move(text_size).error();
  return SearchDocFiles(std::move(docs).value(), std::move(text).value(), *docs_size, *text_size);
}

void SearchDocFiles::plan_reads(size_t candidates) {
  if (candidates == 0) return;
  const auto window_for = [&](uint64_t file_size) {
    return file_size / candidates <= kDenseGap ? kReadWindow : 0;
  };
  docs_reader_.set_window(window_for(docs_size_));
  text_reader_.set_window(window_for(text_size_));
}

Result<SearchDoc> read_search_doc(SearchDocFiles& files, uint32_t doc_number, std::string& text) {
  const uint64_t record_offset = uint64_t{doc_number} * kSearchDocSize;
  if (record_offset + kSearchDocSize > files.docs_size()) return Error(kShortRead);
  std::byte record[kSearchDocSize];
  if (auto read = files.docs().read(record_offset, record); !read) return std::move(read).error();
  const SearchDoc doc = decode_search_doc(record);

  if (uint64_t{doc.text_offset} + doc.text_length > files.text_size()) return Error(kShortRead);
  text.resize(doc.text_length);
  if (doc.text_length > 0) {
    auto read = files.text().read(doc.text_offset, std::as_writable_bytes(std::span(text.data(), text.size())));
    if (!read) return std::move(read).error();
  }
  if (!is_valid_utf8(text)) text = lossy_utf8(text);
  return doc;
}

}  // namespace mirta::search
