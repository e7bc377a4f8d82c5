// One import from an OSM file to an output directory holding docs.jsonl (documents for
// mirta-index), chargers.json (the charger overlay) and, on request, index/ (the built
// search index). Everything is written into a staging directory beside the output and
// renamed into place only when complete. One thread drives it.
#pragma once

#include <string>

#include "base/result.h"
#include "import_counts.h"
#include "osm_reading.h"
#include "progress.h"

namespace mirta::osm {

inline constexpr const char* kDocsFileName = "docs.jsonl";
inline constexpr const char* kChargersFileName = "chargers.json";
inline constexpr const char* kIndexDirName = "index";

struct ImportOptions {
  std::string input;
  std::string output;
  NodeIndexKind node_index = NodeIndexKind::kAuto;
  bool build_index = false;
  std::string mirta_index;  // the index builder's path; empty: look for it
};

Result<ImportCounts> run_import(const ImportOptions& options, Progress& progress);

}  // namespace mirta::osm
