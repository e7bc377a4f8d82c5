// The passes over an OSM file: relations first (to know which ways make up areas),
// then all objects through the location index, the per-kind handlers and the area
// assembly. libosmium's exceptions end here and become errors naming the file.
// One thread drives the passes; libosmium decodes blocks on its own worker threads.
#pragma once

#include <string>

#include "base/result.h"
#include "collector.h"
#include "progress.h"

namespace mirta::osm {

enum class NodeIndexKind {
  kAuto,    // in memory for inputs below kFileIndexFromBytes, else in a file
  kMemory,  // libosmium's flex_mem: sparse or dense as the ids demand
  kFile,    // libosmium's dense_file_array: a file of 8 bytes per node id, paged by the kernel
};

// The file index spends less time and memory even on small inputs whose node ids run
// densely from 1, but it is a sparse file of 8 bytes per id up to the highest: a small
// extract of real data, whose ids spread over the whole id range, would touch a page for
// almost every node. Below this size the memory index, which goes sparse, wins.
inline constexpr uint64_t kFileIndexFromBytes = 512ull << 20;

struct ReadOptions {
  std::string input;
  NodeIndexKind node_index = NodeIndexKind::kAuto;
  std::string work_dir;  // where the file-backed index lives while reading
};

Result<void> read_osm_file(const ReadOptions& options, Collector& collector, Progress& progress);

}  // namespace mirta::osm
