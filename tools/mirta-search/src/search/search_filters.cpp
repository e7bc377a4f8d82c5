/*
 * Builds SearchFilters from request fields and tests documents against them. make checks the set
 * sizes and box bounds first. It then turns attr1 values into a 256-bit mask and attr3 values into
 * a sorted vector that admits_attr3 binary-searches. admits_record reads the attributes and
 * position straight from a docs record, so refuses can drop a candidate before its text is read.
 */
#include "search/search_filters.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mirta::search {
namespace {

Result<void> check_set_size(std::span<const int32_t> values, const char* field) {
  if (values.size() <= kMaxFilterValues) return {};
  return Error::invalid_argument(std::string(field) + " holds more than " +
                                 std::to_string(kMaxFilterValues) + " values");
}

// Longitudes are only checked for being finite, so any finite west or east passes; latitudes must
// also lie in -90..90.
Result<void> check_bound(double value, const char* field, bool latitude) {
  if (!std::isfinite(value)) {
    return Error::invalid_argument(std::string(field) + " must be a finite number");
  }
  if (latitude && (value < -90 || value > 90)) {
    return Error::invalid_argument(std::string(field) + " must be a latitude between -90 and 90");
  }
  return {};
}

// All four checks are evaluated, and the first failure in west, south, east, north order is
// returned.
Result<void> check_box(const proto::BoundingBox& box) {
  for (auto check :
       {check_bound(box.west, "within.west", false), check_bound(box.south, "within.south", true),
        check_bound(box.east, "within.east", false),
        check_bound(box.north, "within.north", true)}) {
    if (!check) return check;
  }
  return {};
}

}  // namespace

Result<SearchFilters> SearchFilters::make(std::span<const int32_t> attr1_in,
                                          std::span<const int32_t> attr3_in,
                                          const std::optional<proto::BoundingBox>& within) {
  if (auto r = check_set_size(attr1_in, "attr1_in"); !r) return std::move(r).error();
  if (auto r = check_set_size(attr3_in, "attr3_in"); !r) return std::move(r).error();
  if (within) {
    if (auto r = check_box(*within); !r) return std::move(r).error();
  }
  SearchFilters f;
  // A value no document can hold (attr1 above 255, say) is allowed and matches nothing.
  f.attr1_set_ = !attr1_in.empty();
  // Value v sets bit v%64 of word v/64, so 130 sets bit 2 of word 2; values outside 0..255 set
  // nothing.
  for (const int32_t v : attr1_in) {
    if (v >= 0 && v <= 255) f.attr1_bits_[v / 64] |= uint64_t{1} << (v % 64);
  }
  f.attr3_set_ = !attr3_in.empty();
  for (const int32_t v : attr3_in) {
    // -1 means a document without attr3 and is stored as kNoAttr3; other values below 0 or at or
    // above kNoAttr3 are dropped.
    if (v == -1) {
      f.attr3_values_.push_back(kNoAttr3);
    } else if (v >= 0 && v < kNoAttr3) {
      f.attr3_values_.push_back(static_cast<uint16_t>(v));
    }
  }
  // Sorted so that admits_attr3 can binary-search; duplicates do no harm.
  std::sort(f.attr3_values_.begin(), f.attr3_values_.end());
  f.box_ = within;
  return f;
}

bool SearchFilters::admits_attr3(uint16_t attr3) const {
  return std::binary_search(attr3_values_.begin(), attr3_values_.end(), attr3);
}

bool SearchFilters::admits_record(const std::byte* record) const {
  using namespace index_format;
  return admits(static_cast<uint8_t>(record[kSearchDocAttr1At]),
                load_u16_le(record + kSearchDocAttr3At), load_f32_le(record + kSearchDocLatitudeAt),
                load_f32_le(record + kSearchDocLongitudeAt));
}

// A null record, a number beyond the docs file, is never refused.
bool refuses(const SearchDocFiles& files, const SearchFilters& filters, uint32_t doc) {
  const std::byte* record = files.record(doc);
  return record != nullptr && !filters.admits_record(record);
}

}  // namespace mirta::search
