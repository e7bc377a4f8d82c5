// The resolve pass: every pending document, street and area gets the names of what
// contains it and is written as one line of the document file. Reads the temporary
// files of the Collector and removes them when done. One thread.
#pragma once

#include <string>
#include <vector>

#include "area_index.h"
#include "base/result.h"
#include "import_counts.h"
#include "progress.h"

namespace mirta::osm {

struct ResolveInputs {
  std::string pending_path;
  std::vector<std::string> street_paths;
  std::string docs_path;  // written
};

// Builds the area index, then writes the document file.
Result<void> write_documents(const ResolveInputs& inputs, AreaIndex& areas, ImportCounts& counts,
                             Progress& progress);

}  // namespace mirta::osm
