/*
 * Tests how plug type text is split into names, each filter field on four hand-made records, and a
 * box selection with filter, limit and total against a linear scan that uses the reference filter.
 * The first two tests build a ChargerFilter over ChargerAttributes and ask passes for each record
 * index. The third test checks that the store returns the first matches in store order up to the
 * limit, and the full match count only when asked.
 */
#include "data/charger_filter.h"

#include <gtest/gtest.h>

#include "charger_reference.h"
#include "data/charger_store.h"
#include "random_chargers.h"

namespace mirta {
namespace {

// Text is cut at ';' and ',', each part is trimmed, empty parts are dropped, and inner spaces
// stay, so "Type2 Tethered" stays one name.
TEST(ChargerFilter, PlugTypesSplitAtSemicolonsAndCommasTrimmedAndLowercased) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"Type2", {"type2"}},
      {"CCS;CHAdeMO", {"ccs", "chademo"}},
      {" ccs , Type2 ", {"ccs", "type2"}},
      {"Schuko;;", {"schuko"}},
      {"Type2 Tethered", {"type2 tethered"}},
      {"", {}},
      {" ; , ", {}},
      {"\xC3\x9C-Stecker", {"\xC3\x9C-stecker"}},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(plug_type_names(c.text), c.want) << c.text;
}

// Sets only the fields the filters look at; position and the other fields keep their defaults.
ChargerOverlayRecord with(std::optional<float> power, bool ac, bool dc,
                          std::optional<std::string> op, std::optional<std::string> plugs) {
  ChargerOverlayRecord r;
  r.power_kw = power;
  r.is_fast_ac = ac;
  r.is_fast_dc = dc;
  r.operator_name = std::move(op);
  r.plug_types = std::move(plugs);
  return r;
}

TEST(ChargerFilter, EachFilterAlone) {
  // Record 1 lacks a power, so any minimum power rejects it, even a negative one; record 3's power
  // of -3 passes a minimum of -5.
  const std::vector<ChargerOverlayRecord> records = {
      with(50, false, true, "A", "CCS;Type2"),            // 0
      with(std::nullopt, true, false, "B", "Type2"),      // 1: no power
      with(0, false, false, std::nullopt, std::nullopt),  // 2
      with(-3, true, true, "", "ccs"),                    // 3: negative power, empty operator
  };
  const ChargerAttributes attributes(records);
  const std::vector<std::string> ccs{"CCS"}, unknown{"nope"}, op_a{"A"}, empty_op{""};
  const struct {
    const char* name;
    ChargerFilterSpec wanted;
    std::vector<size_t> want;
  } cases[] = {
      {"nothing set", {}, {0, 1, 2, 3}},
      {"min power 50", {.min_power_kw = 50}, {0}},
      {"negative min power still needs a power", {.min_power_kw = -5}, {0, 2, 3}},
      {"fast dc", {.fast_dc_only = true}, {0, 3}},
      {"fast ac and dc", {.fast_dc_only = true, .fast_ac_only = true}, {3}},
      {"plug ccs, any case", {.plug_types = ccs}, {0, 3}},
      {"unknown plug matches nothing", {.plug_types = unknown}, {}},
      {"operator exact", {.operators = op_a}, {0}},
      {"empty operator is a name", {.operators = empty_op}, {3}},
  };
  for (const auto& c : cases) {
    const ChargerFilter filter(attributes, c.wanted);
    std::vector<size_t> got;
    // Indices are tried in ascending order, so got is sorted and can be compared with each case's
    // list directly.
    for (size_t i = 0; i < records.size(); ++i) {
      if (filter.passes(i)) got.push_back(i);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ChargerFilter, BoxWithFilterAndTotalMatchesAScan) {
  test::ChargerRandom rnd(31);
  const std::vector<ChargerOverlayRecord> records = rnd.records(3000);
  const ChargerStore store(records);
  test::SpecStorage storage;
  for (int round = 0; round < 300; ++round) {
    const ChargerFilterSpec wanted = test::random_spec(rnd, storage);
    const ChargerFilter filter(store.attributes(), wanted);
    const auto [lat, lon] = rnd.position();
    // One time in four a half-height of 200 or a half-width of 400 gives a box wider than the
    // whole map; otherwise each half-size is up to 3 degrees.
    const double h = rnd.one_in(4) ? 200 : rnd.uniform(0, 3),
                 w = rnd.one_in(4) ? 400 : rnd.uniform(0, 3);
    const ChargerBox box{lat - h, lat + h, lon - w, lon + w};
    // With 3000 records a limit of 800 can still cut a large box short.
    const size_t limit = rnd.one_in(2) ? 1 + rnd.below(20) : 800;
    const bool count_total = rnd.one_in(2);
    std::vector<size_t> want;
    uint64_t total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (!in_box({records[i].lat, records[i].lon}, box) ||
          !test::reference_passes(records[i], wanted)) {
        continue;
      }
      ++total;
      // want keeps only the first limit matches in index order while total counts every match, so
      // the store must return the lowest matching indices.
      if (want.size() < limit) want.push_back(i);
    }
    const ChargerStore::BoxSelection got = store.select_in_box(box, filter, limit, count_total);
    ASSERT_EQ(got.stations, want) << "round " << round;
    // total must stay 0 when count_total is false.
    ASSERT_EQ(got.total, count_total ? total : 0) << "round " << round;
  }
}

}  // namespace
}  // namespace mirta
