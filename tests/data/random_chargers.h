// Random charger records for differential tests: clustered and spread positions,
// points near the poles and the antimeridian, duplicate positions, NaN and
// out-of-range coordinates, and varied filter attributes.
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/charger_overlay_record.h"

namespace mirta::test {

class ChargerRandom {
 public:
  explicit ChargerRandom(uint64_t seed) : gen_(seed) {}

  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(gen_);
  }
  bool one_in(int n) { return gen_() % static_cast<uint64_t>(n) == 0; }
  size_t below(size_t n) { return static_cast<size_t>(gen_() % n); }

  // A position somewhere on the map, often in a few crowded places.
  std::pair<double, double> position() {
    switch (gen_() % 6) {
      case 0:
        return {uniform(-90, 90), uniform(-180, 180)};
      case 1:  // near a pole
        return {(one_in(2) ? 1 : -1) * uniform(88, 90), uniform(-180, 180)};
      case 2:  // near the antimeridian
        return {uniform(-60, 60), (one_in(2) ? 1 : -1) * uniform(178, 180)};
      default: {  // crowded places
        const double centers[][2] = {{52.5, 13.4}, {48.85, 2.35}, {-33.9, 151.2}, {64.1, -21.9}};
        const auto& c = centers[gen_() % 4];
        return {c[0] + uniform(-0.5, 0.5), c[1] + uniform(-0.5, 0.5)};
      }
    }
  }

  std::vector<ChargerOverlayRecord> records(size_t n) {
    static const char* const kOperators[] = {"Op A", "Op B", "op a", ""};
    static const char* const kNetworks[] = {"Net 1", "Net 2"};
    static const char* const kPlugs[] = {"Type2", "CCS;CHAdeMO", " ccs , Type2 ", "Schuko;;", ""};
    std::vector<ChargerOverlayRecord> out;
    for (size_t i = 0; i < n; ++i) {
      ChargerOverlayRecord r;
      r.id = static_cast<int64_t>(i) * 7 - 50;
      r.source = "test";
      if (!out.empty() && one_in(10)) {  // a duplicate position
        const ChargerOverlayRecord& other = out[below(out.size())];
        r.lat = other.lat;
        r.lon = other.lon;
      } else {
        std::tie(r.lat, r.lon) = position();
      }
      if (one_in(40)) r.lat = NAN;
      if (one_in(40)) r.lon = NAN;
      if (one_in(60)) r.lat = 95;                 // out of range: kept, never on the map
      if (one_in(60)) r.lon = uniform(180, 400);  // beyond the antimeridian
      if (!one_in(5)) r.power_kw = static_cast<float>(below(36) * 10);
      if (!one_in(3)) r.operator_name = kOperators[below(4)];
      if (one_in(2)) r.network = kNetworks[below(2)];
      if (!one_in(4)) r.plug_types = kPlugs[below(5)];
      r.is_fast_ac = one_in(3);
      r.is_fast_dc = one_in(3);
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

}  // namespace mirta::test
