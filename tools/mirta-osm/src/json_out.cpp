/*
 * Builds JSON by appending to a caller's string in a fixed key order. Numbers go through
 * append_json_number and strings through the escape helper; empty optional strings are written as
 * null.
 */
#include "json_out.h"

#include <charconv>

#include "json/escape.h"

namespace mirta::osm {
namespace {

using json::append_json_string;

void append_optional_string(std::string& out, std::string_view value) {
  if (value.empty()) {
    out += "null";
  } else {
    append_json_string(out, value);
  }
}

}  // namespace

// Example at 7 decimals: 52.5000000 becomes 52.5 and 22.0000000 becomes 22. A tiny negative such
// as -0.00000001 prints as -0.0000000, is stripped to -0, and is then written as 0.
void append_json_number(std::string& out, double value, int decimals) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    out += "null";  // only for values no coordinate or power can have
    return;
  }
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // Zeros are stripped only after a decimal point, so 100 with 0 decimals keeps them.
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out += text;
}

void append_document_line(std::string& out, const DocumentLine& doc) {
  out += "{\"id\":";
  out += std::to_string(doc.id);
  out += ",\"lat\":";
  append_json_number(out, doc.lat, 7);
  out += ",\"lon\":";
  append_json_number(out, doc.lon, 7);
  out += ",\"text\":";
  append_json_string(out, doc.text);
  out += ",\"attr1\":";
  out += std::to_string(doc.attr1);
  out += ",\"attr2\":";
  out += std::to_string(doc.attr2);
  // Without attr3 the key is absent, not null.
  if (doc.attr3) {
    out += ",\"attr3\":";
    out += std::to_string(*doc.attr3);
  }
  out += "}\n";
}

void append_charger_record(std::string& out, const ChargerRecord& record) {
  out += "{\"id\":";
  out += std::to_string(record.id);
  out += ",\"source\":\"osm\",\"lat\":";
  append_json_number(out, record.lat, 7);
  out += ",\"lon\":";
  append_json_number(out, record.lon, 7);
  out += ",\"power_kw\":";
  if (record.power_kw) {
    append_json_number(out, *record.power_kw, 3);
  } else {
    out += "null";
  }
  out += ",\"operator\":";
  append_optional_string(out, record.operator_name);
  out += ",\"network\":";
  append_optional_string(out, record.network);
  out += ",\"plug_types\":";
  append_optional_string(out, record.plug_types);
  out += record.is_fast_ac ? ",\"is_fast_ac\":true" : ",\"is_fast_ac\":false";
  out += record.is_fast_dc ? ",\"is_fast_dc\":true" : ",\"is_fast_dc\":false";
  // The routing fields are always null.
  out +=
      ",\"nearest_node_id\":null,\"nearest_edge_from_node\":null,\"nearest_edge_to_node\":null"
      ",\"edge_offset_m\":null}";
}

}  // namespace mirta::osm
