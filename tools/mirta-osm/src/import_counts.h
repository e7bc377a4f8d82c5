// What an import read, wrote and skipped, for the progress line and the final summary.
// Plain value; one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "layers.h"

namespace mirta::osm {

struct ImportCounts {
  uint64_t nodes = 0;
  uint64_t ways = 0;
  uint64_t relations = 0;
  uint64_t areas = 0;
  uint64_t street_segments = 0;
  uint64_t chargers = 0;
  uint64_t unparsed_power = 0;  // stations whose power values were all unreadable
  std::array<uint64_t, kLayerSlots> documents{};
  std::array<uint64_t, kSkipReasonCount> skipped{};

  void skip(SkipReason reason) { ++skipped[static_cast<size_t>(reason)]; }
  void document(Layer layer) { ++documents[static_cast<size_t>(layer)]; }
  uint64_t total_documents() const;
};

// Lines for the terminal: objects read, documents per layer, stations, skips per reason.
std::string format_summary(const ImportCounts& counts);

}  // namespace mirta::osm
