/*
 * Parses the charger overlay JSON into ChargerOverlayRecord values and loads it from disk. A
 * constexpr table ties each JSON key to a struct member, and its order gives both the positions of
 * the array form and the order in which missing keys are named. load_charger_overlay_records reads
 * the file through load_json_file, which hands the text to parse_charger_overlay_records. That
 * function runs json::read_records inside json::parse_document.
 */
#include "data/charger_overlay_record.h"

#include <array>

#include "data/read_text_file.h"
#include "json/byte_scan.h"
#include "json/record.h"

namespace mirta {
namespace {

using json::field;
using R = ChargerOverlayRecord;

// Declared order: positions of the array form, and the order missing keys are named in.
constexpr std::array kRecordFields = {
    field<&R::id>("id"),
    field<&R::source>("source"),
    field<&R::lat>("lat"),
    field<&R::lon>("lon"),
    field<&R::power_kw>("power_kw"),
    field<&R::operator_name>("operator"),
    field<&R::network>("network"),
    field<&R::plug_types>("plug_types"),
    field<&R::is_fast_ac>("is_fast_ac"),
    field<&R::is_fast_dc>("is_fast_dc"),
    field<&R::nearest_node_id>("nearest_node_id"),
    field<&R::nearest_edge_from_node>("nearest_edge_from_node"),
    field<&R::nearest_edge_to_node>("nearest_edge_to_node"),
    field<&R::edge_offset_m>("edge_offset_m"),
};

}  // namespace

Result<std::vector<ChargerOverlayRecord>> parse_charger_overlay_records(std::string_view text) {
  using Records = std::vector<ChargerOverlayRecord>;
  // The lambda captures the full text, so the brace count below is taken over the whole document
  // and not only the part the reader has yet to consume.
  return json::parse_document<Records>(text, [text](json::Reader& reader, Records& out) {
    // The type name string is the one the reader reports in its messages.
    return json::read_records(reader, out, kRecordFields, "struct ChargerOverlayRecord",
                              json::count_open_braces(text));
  });
}

Result<std::vector<ChargerOverlayRecord>> load_charger_overlay_records(const std::string& path) {
  // The label appears in both the read failure and the parse failure message, and the parser is
  // passed as a plain function.
  return load_json_file<std::vector<ChargerOverlayRecord>>(path, "charger overlay records",
                                                           parse_charger_overlay_records);
}

}  // namespace mirta
