// The two JSON outputs of an import: document lines for mirta-index and charger
// overlay records, each rendered into a caller's string. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirta::osm {

// Up to `decimals` decimals, trailing zeros dropped: 52.5, 13.4050001, 22.
void append_json_number(std::string& out, double value, int decimals);

struct DocumentLine {
  uint64_t id = 0;
  double lat = 0;
  double lon = 0;
  std::string_view text;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  std::optional<uint16_t> attr3;  // left out when absent
};

// One line of the document file, newline included.
void append_document_line(std::string& out, const DocumentLine& doc);

// One charger overlay record with all fourteen keys; the routing fields are null,
// since the importer does not snap stations to a road graph.
struct ChargerRecord {
  int64_t id = 0;
  double lat = 0;
  double lon = 0;
  std::optional<double> power_kw;
  std::string operator_name;  // empty: null
  std::string network;        // empty: null
  std::string plug_types;     // empty: null
  bool is_fast_ac = false;
  bool is_fast_dc = false;
};

// The record as a JSON object, without separators around it.
void append_charger_record(std::string& out, const ChargerRecord& record);

}  // namespace mirta::osm
