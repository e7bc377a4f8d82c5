// The document filters a search or reverse request may carry: allowed attr1 values,
// allowed attr3 values and a latitude/longitude box. They are decided on the docs
// record alone, so a search drops a document before reading its text. A SearchFilters
// is immutable once made; any number of threads may share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "proto/messages.h"
#include "search/search_doc.h"

namespace mirta::search {

// The most values one filter set may hold.
inline constexpr size_t kMaxFilterValues = 64;

class SearchFilters {
 public:
  // No filter: every document qualifies.
  SearchFilters() = default;

  // The request's filters; an empty set is no filter. Errors (INVALID_ARGUMENT, naming
  // the field): a set of more than kMaxFilterValues values, a NaN or infinite bound,
  // a latitude bound outside -90..90.
  static Result<SearchFilters> make(std::span<const int32_t> attr1_in,
                                    std::span<const int32_t> attr3_in,
                                    const std::optional<proto::BoundingBox>& within);
  template <class Request>
  static Result<SearchFilters> of(const Request& request) {
    return make(request.attr1_in, request.attr3_in, request.within);
  }

  // Whether any filter is given.
  bool any() const { return attr1_set_ || attr3_set_ || box_; }
  const std::optional<proto::BoundingBox>& box() const { return box_; }
  bool has_attr1_set() const { return attr1_set_; }
  bool has_attr3_set() const { return attr3_set_; }
  // Whether the attr1 (attr3) set, when given, holds this value.
  bool allows_attr1(uint8_t attr1) const { return (attr1_bits_[attr1 / 64] >> (attr1 % 64)) & 1; }
  bool allows_attr3(uint16_t attr3) const { return admits_attr3(attr3); }

  bool admits(uint8_t attr1, uint16_t attr3, float latitude, float longitude) const {
    if (attr1_set_ && !allows_attr1(attr1)) return false;
    if (attr3_set_ && !admits_attr3(attr3)) return false;
    return !box_ || in_box(latitude, longitude);
  }
  bool admits(const SearchDoc& doc) const {
    return admits(doc.attr1, doc.attr3, doc.latitude, doc.longitude);
  }
  // The same for the docs record at `record` (either record: the fields it reads are where
  // both keep them).
  bool admits_record(const std::byte* record) const;
  // Whether a position lies in the box; box() must be given.
  bool in_box(float latitude, float longitude) const {
    const double lat = latitude;
    const double lon = longitude;
    // Inclusive edges; a NaN position is in no box. South above north holds nothing.
    if (!(lat >= box_->south && lat <= box_->north)) return false;
    if (box_->west <= box_->east) return lon >= box_->west && lon <= box_->east;
    return lon >= box_->west || lon <= box_->east;  // across the antimeridian
  }

 private:
  bool admits_attr3(uint16_t attr3) const;

  bool attr1_set_ = false;
  bool attr3_set_ = false;
  std::array<uint64_t, 4> attr1_bits_{};
  std::vector<uint16_t> attr3_values_;  // ascending; -1 stored as kNoAttr3
  std::optional<proto::BoundingBox> box_;
};

// Whether a candidate is passed over unread: the filters refuse its record. A number
// beyond the docs file is not, so that reading it fails as it would unfiltered.
bool refuses(const SearchDocFiles& files, const SearchFilters& filters, uint32_t doc);

}  // namespace mirta::search
