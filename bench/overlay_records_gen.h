// Generated charger overlay records for the load benches: a deterministic stream of
// records shaped like a real registry's (all fourteen keys, escaped and non-ASCII
// operator names, absent and null powers), appended as JSON text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mirta::bench {

// Deterministic pseudo-random values (64-bit LCG) for the generated records.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  double unit() { return static_cast<double>(next() % 1000000) / 1000000.0; }
};

// Appends one record object (no separator) to `out`.
inline void append_overlay_record(Lcg& rng, std::string& out) {
  static const char* kSources[] = {"osm", "ocm", "bnetza"};
  static const char* kOperators[] = {
      "Stadtwerke M\\u00fcnchen", "EnBW", "Ionity", "Allego", "Tesla", "Z\xC3\xBCrich Energie",
      "Lidl \\\"Express\\\""};
  static const char* kPlugs[] = {"Type2", "CCS", "Type2;CCS", "CHAdeMO;CCS", "Schuko"};
  char buf[128];
  out += "{\"id\":" + std::to_string(1000000 + rng.next());
  out += ",\"source\":\"" + std::string(kSources[rng.next() % 3]) + "\"";
  std::snprintf(buf, sizeof buf, ",\"lat\":%.7f,\"lon\":%.7f", 47.0 + 8.0 * rng.unit(),
                5.5 + 9.5 * rng.unit());
  out += buf;
  const uint64_t kind = rng.next() % 10;
  if (kind < 8) {
    std::snprintf(buf, sizeof buf, ",\"power_kw\":%g",
                  kind < 5 ? 11.0 * (1 + kind % 3) : 50.0 * (1 + kind % 7));
    out += buf;
  } else if (kind == 8) {
    out += ",\"power_kw\":null";
  }
  out += ",\"operator\":\"" + std::string(kOperators[rng.next() % 7]) + "\"";
  out += rng.next() % 3 == 0 ? ",\"network\":null"
                             : ",\"network\":\"Net " + std::to_string(rng.next() % 40) + "\"";
  out += ",\"plug_types\":\"" + std::string(kPlugs[rng.next() % 5]) + "\"";
  out += kind >= 5 ? ",\"is_fast_ac\":false,\"is_fast_dc\":true"
                   : ",\"is_fast_ac\":true,\"is_fast_dc\":false";
  const uint64_t node = 100000000 + rng.next() % 900000000;
  out += ",\"nearest_node_id\":" + std::to_string(node);
  out += ",\"nearest_edge_from_node\":" + std::to_string(node - 1);
  out += ",\"nearest_edge_to_node\":" + std::to_string(node + 7);
  std::snprintf(buf, sizeof buf, ",\"edge_offset_m\":%.2f}", 250.0 * rng.unit());
  out += buf;
}

}  // namespace mirta::bench
