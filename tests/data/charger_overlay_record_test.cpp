/*
 * Tests reading charger overlay records from JSON text and from files. A record is accepted either
 * as an object with named keys or as a 14-element array in field order; records keep file order
 * and duplicates, optional fields may be null or absent, and unknown keys are skipped. Faults are
 * reported with the reader's message, followed by " at line L column C". Loading from a path puts
 * a message naming the path over the read or parse cause.
 */
#include "data/charger_overlay_record.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace mirta {
namespace {

// Holds only the fields the fault cases below treat as required.
const std::string kMinimal =
    R"({"id":7,"source":"osm","lat":52.5,"lon":13.4,"is_fast_ac":false,"is_fast_dc":true})";

// A record with `extra` pairs placed before the required ones.
std::string record(const std::string& extra) {
  // substr(1) drops kMinimal's opening brace: record("\"a\":1") gives {"a":1,"id":7,...}, and an
  // empty extra gives kMinimal unchanged.
  return "{" + extra + (extra.empty() ? "" : ",") + kMinimal.substr(1);
}

std::string error_of(const std::string& json) {
  auto parsed = parse_charger_overlay_records(json);
  return parsed.ok() ? "ok" : parsed.error().message();
}

std::string without_position(const std::string& message) {
  // Cuts the position suffix; a message without one comes back whole, since find returns npos.
  return message.substr(0, message.find(" at line "));
}

TEST(ChargerOverlayRecords, RecordsKeepFileOrderAndDuplicates) {
  auto records = parse_charger_overlay_records(
      "[" + kMinimal + "," + R"([7,"ocm",52,95,22,"Op","Net","CCS",true,false,1,-2,3,0.5])" + "," +
      kMinimal + "]");
  ASSERT_TRUE(records.ok()) << records.error().message();
  ASSERT_EQ(records->size(), 3u);
  const ChargerOverlayRecord& a = (*records)[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.source, "osm");
  EXPECT_EQ(a.lat, 52.5);
  EXPECT_EQ(a.lon, 13.4);
  EXPECT_FALSE(a.is_fast_ac);
  EXPECT_TRUE(a.is_fast_dc);
  EXPECT_EQ(a.power_kw, std::nullopt);
  EXPECT_EQ(a.operator_name, std::nullopt);
  EXPECT_EQ(a.network, std::nullopt);
  EXPECT_EQ(a.plug_types, std::nullopt);
  EXPECT_EQ(a.nearest_node_id, std::nullopt);
  EXPECT_EQ(a.nearest_edge_from_node, std::nullopt);
  EXPECT_EQ(a.nearest_edge_to_node, std::nullopt);
  EXPECT_EQ(a.edge_offset_m, std::nullopt);
  const ChargerOverlayRecord& b = (*records)[1];
  EXPECT_EQ(b.source, "ocm");
  EXPECT_EQ(b.lat, 52.0);
  EXPECT_EQ(b.lon, 95.0);  // no range beyond the type
  EXPECT_EQ(b.power_kw, 22.0f);
  EXPECT_EQ(b.operator_name, "Op");
  EXPECT_EQ(b.network, "Net");
  EXPECT_EQ(b.plug_types, "CCS");
  EXPECT_TRUE(b.is_fast_ac);
  EXPECT_EQ(b.nearest_node_id, 1);
  EXPECT_EQ(b.nearest_edge_from_node, -2);
  EXPECT_EQ(b.nearest_edge_to_node, 3);
  EXPECT_EQ(b.edge_offset_m, 0.5f);
  EXPECT_EQ((*records)[2].id, 7);
}

TEST(ChargerOverlayRecords, OperatorKeyAndSinglePrecision) {
  auto records = parse_charger_overlay_records(
      "[" + record(R"("operator":"EnBW","power_kw":0.1,"edge_offset_m":-3,"unknown":{"x":[1]})") +
      "]");
  ASSERT_TRUE(records.ok()) << records.error().message();
  EXPECT_EQ((*records)[0].operator_name, "EnBW");
  // power_kw is stored as the nearest float to 0.1, not as the double.
  EXPECT_EQ((*records)[0].power_kw, static_cast<float>(0.1));
  EXPECT_EQ((*records)[0].edge_offset_m, -3.0f);
}

TEST(ChargerOverlayRecords, FaultsAreNamedByTheReader) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "ok"},
      {" [ ] \n", "ok"},
      {"{}", "invalid type: map, expected a sequence"},
      {"", "EOF while parsing a value"},
      {"[" + kMinimal, "EOF while parsing a list"},
      {"[" + kMinimal + ",]", "trailing comma"},
      {"[" + kMinimal + "] 1", "trailing characters"},
      {"[1]", "invalid type: integer `1`, expected struct ChargerOverlayRecord"},
      {"[[7,\"osm\",1,2]]",
       "invalid length 4, expected struct ChargerOverlayRecord with 14 elements"},
      {"[[7,\"o\",1,2,null,null,null,null,true,true,null,null,null,null,5]]",
       "trailing characters"},
      {"[" + record(R"("plug_types":["CCS"])") + "]", "invalid type: sequence, expected a string"},
      {"[" + record(R"("operator":1)") + "]", "invalid type: integer `1`, expected a string"},
      {R"([{"id":7,"source":"osm","lat":52.5,"lon":13.4,"is_fast_ac":false,"is_fast_dc":0}])",
       "invalid type: integer `0`, expected a boolean"},
      {R"([{"id":7,"source":"osm","lat":52.5,"lon":13.4,"is_fast_ac":false}])",
       "missing field `is_fast_dc`"},
      {R"([{"id":7,"source":"osm","lon":13.4,"is_fast_dc":true}])", "missing field `lat`"},
      {R"([{"id":1.0}])", "invalid type: floating point `1.0`, expected i64"},
      {R"([{"id":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"lat":"52"}])", "invalid type: string \"52\", expected f64"},
      {"[" + record(R"("power_kw":true)") + "]", "invalid type: boolean `true`, expected f32"},
      {"[" + record(R"("nearest_node_id":1.5)") + "]",
       "invalid type: floating point `1.5`, expected i64"},
      {"[" + record(R"("network":null,"network":"x")") + "]", "duplicate field `network`"},
      {"[" + record(R"("power_kw":null)") + "]", "ok"},
      {"[" + kMinimal + "," + record(R"("ID":1)") + "]", "ok"},
  };
  for (const auto& [json, message] : cases)
    EXPECT_EQ(without_position(error_of(json)), message) << json;
}

TEST(ChargerOverlayRecords, OneFaultyRecordFailsTheFileAtItsPosition) {
  const std::string json = "[\n" + kMinimal + ",\n" + kMinimal + ",\n{\"id\":7}\n]";
  EXPECT_EQ(error_of(json), "missing field `source` at line 4 column 8");
}

TEST(ChargerOverlayRecords, LoadErrorsNameThePathOverTheCause) {
  testing::TempDir dir;
  const auto chain = [](const std::string& path) {
    auto r = load_charger_overlay_records(path);
    // chain lists the outer message first, then its cause.
    return r.ok() ? std::vector<std::string>{} : r.error().chain();
  };
  const std::string missing = dir.path() + "/none.json";
  EXPECT_EQ(chain(missing),
            (std::vector<std::string>{"Failed to read charger overlay records: " + missing,
                                      "No such file or directory (os error 2)"}));
  // Bytes that are not valid UTF-8 make the read fail before any parsing.
  const std::string bad = dir.write("bad.json", "[\"\xC0\xAF\"]");
  EXPECT_EQ(chain(bad), (std::vector<std::string>{"Failed to read charger overlay records: " + bad,
                                                  "stream did not contain valid UTF-8"}));
  const std::string object = dir.write("object.json", "{}");
  EXPECT_EQ(chain(object), (std::vector<std::string>{
                               "Failed to parse charger overlay records: " + object,
                               "invalid type: map, expected a sequence at line 1 column 0"}));
  auto ok = load_charger_overlay_records(dir.write("ok.json", "[" + kMinimal + "]"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 1u);
}

}  // namespace
}  // namespace mirta
