// The filters of a request: which documents each admits (sets, -1 for "no attr3",
// boxes across the antimeridian and up to the poles, inclusive edges) and which
// requests are refused, with texts that name the field.
#include "search/search_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace mirta::search {
namespace {

using proto::BoundingBox;

// Only the fields `admits` takes; attr2 plays no part.
struct Place {
  uint8_t attr1;
  uint16_t attr3;
  float lat;
  float lon;
};

TEST(SearchFilters, AdmitsByEveryFilterGiven) {
  // Berlin is a plain case. Fiji lies just west of the antimeridian and has no attr3, Samoa lies
  // just east of it, and the last place sits on the north pole.
  const Place berlin{1, 82, 52.52f, 13.40f};
  const Place fiji{2, kNoAttr3, -17.7f, 179.9f};
  const Place samoa{2, 500, -13.8f, -171.8f};
  const Place pole{3, 7, 90.f, 0.f};
  struct Case {
    const char* name;
    std::vector<int32_t> attr1;
    std::vector<int32_t> attr3;
    std::optional<BoundingBox> box;
    std::vector<bool> want;  // berlin, fiji, samoa, pole
  };
  // Boxes are west, south, east, north. An attr1 of 258 must not wrap to 2, which would admit Fiji
  // and Samoa. An attr3 of -1 admits Fiji, which has none. West 170 above east -170 wraps across
  // the antimeridian, admitting longitudes of at least 170 or at most -170. A south above the
  // north admits nothing.
  const std::vector<Case> cases = {
      {"no filter", {}, {}, {}, {true, true, true, true}},
      {"attr1 set", {2, 3}, {}, {}, {false, true, true, true}},
      {"attr1 beyond a byte matches nothing", {258}, {}, {}, {false, false, false, false}},
      {"attr1 -1 matches nothing", {-1}, {}, {}, {false, false, false, false}},
      {"attr3 set with -1", {}, {-1, 82}, {}, {true, true, false, false}},
      {"attr3 65535 is not a value", {}, {65535}, {}, {false, false, false, false}},
      {"box", {}, {}, BoundingBox{0, 50, 20, 60}, {true, false, false, false}},
      {"box edges are inclusive",
       {},
       {},
       BoundingBox{13.40f, 52.52f, 13.40f, 52.52f},
       {true, false, false, false}},
      {"box across the antimeridian",
       {},
       {},
       BoundingBox{170, -30, -170, 0},
       {false, true, true, false}},
      {"box reaching the pole",
       {},
       {},
       BoundingBox{-180, 80, 180, 90},
       {false, false, false, true}},
      {"south above north holds nothing",
       {},
       {},
       BoundingBox{-180, 10, 180, -10},
       {false, false, false, false}},
      {"every filter must pass",
       {2},
       {500},
       BoundingBox{170, -30, -170, 0},
       {false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t>& attr1 = c.attr1;
    auto f = SearchFilters::make(attr1, c.attr3, c.box);
    ASSERT_TRUE(f) << f.error().message();
    // `any()` holds exactly when at least one filter was given.
    EXPECT_EQ(f->any(), !attr1.empty() || !c.attr3.empty() || c.box.has_value());
    std::vector<bool> got;
    for (const Place& p : {berlin, fiji, samoa, pole})
      got.push_back(f->admits(p.attr1, p.attr3, p.lat, p.lon));
    EXPECT_EQ(got, c.want);
  }
}

TEST(SearchFilters, TheRecordIsReadAsTheDocument) {
  // attr2 is 9, so a filter of attr1 9 that rejects the encoded record shows `admits_record` reads
  // attr1 from its own byte and not attr2's.
  const SearchDoc doc{42, -17.7f, 179.9f, 2, 9, 500, 0, 0};
  std::byte record[index_format::kSearchDocSize];
  index_format::encode_search_doc(doc, index_format::kNarrowDocs, record);
  auto f = SearchFilters::make(std::vector<int32_t>{2}, std::vector<int32_t>{500},
                               BoundingBox{170, -30, -170, 0});
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->admits_record(record));
  EXPECT_TRUE(f->admits(doc));
  auto other = SearchFilters::make(std::vector<int32_t>{9}, {}, std::nullopt);  // attr2's value
  EXPECT_FALSE(other->admits_record(record));
}

TEST(SearchFilters, InvalidFiltersNameTheField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // `many` holds 0 to 64, 65 values; `enough` holds its first 64, so the limit of 64 is inclusive.
  std::vector<int32_t> many(65);
  std::iota(many.begin(), many.end(), 0);
  const std::vector<int32_t> enough(many.begin(), many.begin() + 64);
  struct Case {
    std::vector<int32_t> attr1;
    std::vector<int32_t> attr3;
    std::optional<BoundingBox> box;
    std::string want;  // empty: accepted
  };
  // The first case, 64 values each and the whole-world box, is accepted; the others refuse and
  // must name the field in the text.
  const std::vector<Case> cases = {
      {enough, enough, BoundingBox{-180, -90, 180, 90}, ""},
      {many, {}, {}, "attr1_in holds more than 64 values"},
      {{}, many, {}, "attr3_in holds more than 64 values"},
      {{}, {}, BoundingBox{nan, 0, 1, 1}, "within.west must be a finite number"},
      {{}, {}, BoundingBox{0, 0, inf, 1}, "within.east must be a finite number"},
      {{}, {}, BoundingBox{0, -inf, 1, 1}, "within.south must be a finite number"},
      {{}, {}, BoundingBox{0, 0, 1, 90.5}, "within.north must be a latitude between -90 and 90"},
      {{}, {}, BoundingBox{0, -91, 1, 1}, "within.south must be a latitude between -90 and 90"},
      // Longitudes are not wrapped or refused: a box beyond 180 simply holds less.
      {{}, {}, BoundingBox{-500, 0, 500, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto f = SearchFilters::make(c.attr1, c.attr3, c.box);
    if (c.want.empty()) {
      EXPECT_TRUE(f);
      continue;
    }
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), c.want);
    // Every refusal is an invalid-argument error.
    EXPECT_EQ(f.error().code(), ErrorCode::kInvalidArgument);
  }
}

}  // namespace
}  // namespace mirta::search
