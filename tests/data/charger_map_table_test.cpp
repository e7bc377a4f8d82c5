#include "data/charger_map_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/charger_label.h"

namespace mirta {
namespace {

// Every entry shows its record's id, power and label; a label many stations share is
// kept once, so the table stays near its fixed cost per station.
TEST(ChargerMapTable, ShowsEachRecordAndKeepsSharedLabelsOnce) {
  std::vector<ChargerOverlayRecord> records;
  for (int64_t i = 0; i < 3000; ++i) {
    ChargerOverlayRecord r;
    r.id = i % 2 ? -i : i;
    r.source = "osm";
    if (i % 3 == 0) r.operator_name = "Operator with a name too long for any short-string buffer";
    if (i % 3 == 1)
      r.network = i % 2 ? "" : "Network with a name too long for any short-string buffer";
    if (i % 4 == 0) r.power_kw = 11.5f;
    if (i % 4 == 1) r.power_kw = -0.0f;
    records.push_back(std::move(r));
  }
  const ChargerMapTable table(records);
  size_t composed_bytes = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const ChargerOverlayRecord& r = records[i];
    ASSERT_EQ(table.id(i), r.id) << i;
    ASSERT_EQ(table.label(i), charger_label(r)) << i;
    ASSERT_EQ(table.power_kw(i), r.power_kw ? static_cast<double>(*r.power_kw) : 0.0) << i;
    if (!r.operator_name && !r.network) composed_bytes += charger_label(r).size();
  }
  // The two long names once each, the composed labels (all distinct) once each.
  EXPECT_LE(table.memory_bytes(), records.size() * 32 + composed_bytes + 2 * 64);
}

}  // namespace
}  // namespace mirta
