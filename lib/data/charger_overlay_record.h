// Charger overlay records: the JSON array of electric-vehicle charging stations
// that the charger store is built from. Records are immutable after loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirta {

struct ChargerOverlayRecord {
  int64_t id = 0;
  std::string source;
  double lat = 0;
  double lon = 0;
  std::optional<float> power_kw;
  // JSON key "operator" (a C++ keyword, hence the longer name).
  std::optional<std::string> operator_name;
  std::optional<std::string> network;
  std::optional<std::string> plug_types;
  bool is_fast_ac = false;
  bool is_fast_dc = false;
  std::optional<int64_t> nearest_node_id;
  std::optional<int64_t> nearest_edge_from_node;
  std::optional<int64_t> nearest_edge_to_node;
  std::optional<float> edge_offset_m;
};

// Reads the overlay file at `path` (raw bytes, used exactly as given), records in
// file order. Errors: "Failed to read charger overlay records: {path}" or
// "Failed to parse charger overlay records: {path}", each with the underlying cause.
Result<std::vector<ChargerOverlayRecord>> load_charger_overlay_records(const std::string& path);

// Parses overlay JSON text (one array of records); the error is the JSON reader's
// message with its position.
Result<std::vector<ChargerOverlayRecord>> parse_charger_overlay_records(std::string_view text);

}  // namespace mirta
