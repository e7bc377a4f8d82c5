/*
 * Sums the per-layer document counts and renders all counters as fixed-width text blocks.
 */
#include "import_counts.h"

#include <cstdio>

namespace mirta::osm {
namespace {

// The label is left-aligned and cut to 38 characters by the precision; the value is right-aligned
// in 12.
void line(std::string& out, std::string_view label, uint64_t value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "  %-38.*s %12llu\n", static_cast<int>(label.size()),
                label.data(), static_cast<unsigned long long>(value));
  out += buffer;
}

}  // namespace

uint64_t ImportCounts::total_documents() const {
  uint64_t total = 0;
  for (uint64_t n : documents) total += n;
  return total;
}

std::string format_summary(const ImportCounts& counts) {
  std::string out = "Read:\n";
  line(out, "nodes", counts.nodes);
  line(out, "ways", counts.ways);
  line(out, "relations", counts.relations);
  line(out, "areas assembled", counts.areas);
  out += "Documents:\n";
  // The loop starts at 1 because slot 0 matches no Layer value.
  for (int layer = 1; layer < kLayerSlots; ++layer) {
    const auto l = static_cast<Layer>(layer);
    line(out, std::to_string(layer) + " " + std::string(layer_name(l)),
         counts.documents[static_cast<size_t>(layer)]);
  }
  line(out, "total", counts.total_documents());
  line(out, "street segments merged into streets", counts.street_segments);
  out += "Charger overlay:\n";
  line(out, "stations", counts.chargers);
  line(out, "stations without a readable power", counts.unparsed_power);
  out += "Skipped:\n";
  // This relies on SkipReason values running from 0 to kSkipReasonCount - 1.
  for (int reason = 0; reason < kSkipReasonCount; ++reason) {
    line(out, skip_reason_name(static_cast<SkipReason>(reason)),
         counts.skipped[static_cast<size_t>(reason)]);
  }
  return out;
}

}  // namespace mirta::osm
