/*
 * Runs one import. It locates the index builder if one is needed and creates the staging
 * directory. The OSM file is read into a Collector that fills the AreaIndex and the counts, then
 * pending documents are resolved against the areas into the docs file. The index is built if asked
 * for, and the staging directory is committed. Any failure returns before the commit.
 */
#include "importer.h"

#include <filesystem>

#include "area_index.h"
#include "base/staging_dir.h"
#include "collector.h"
#include "resolve.h"
#include "run_indexer.h"

namespace mirta::osm {

Result<ImportCounts> run_import(const ImportOptions& options, Progress& progress) {
  // Found before the long part, so a missing builder fails at once.
  std::string indexer;
  if (options.build_index) {
    auto found = find_mirta_index(options.mirta_index);
    if (!found) return std::move(found).error();
    indexer = std::move(*found);
  }
  auto staging = StagingDir::create(
      options.output, {".importing-", ".replaced-", {kDocsFileName, kChargersFileName}});
  if (!staging) return std::move(staging).error().context("Failed to prepare " + options.output);
  const std::string& dir = staging->path();

  ImportCounts counts;
  AreaIndex areas;
  {
    auto collector = Collector::create(dir, areas, counts);
    if (!collector) return std::move(collector).error();
    ReadOptions read{options.input, options.node_index, dir};
    if (auto r = read_osm_file(read, *collector, progress); !r) return std::move(r).error();
    if (auto r = collector->finish(); !r) return std::move(r).error();
    // The resolve step reads the pending and street files that the collector wrote and finished.
    ResolveInputs inputs{collector->pending_path(), collector->street_paths(),
                         dir + "/" + kDocsFileName};
    if (auto r = write_documents(inputs, areas, counts, progress); !r) return std::move(r).error();
  }
  // Replacing the index frees the area geometry.
  areas = AreaIndex();  // the geometry is not needed while the index builds

  if (options.build_index) {
    progress.phase("building the search index");
    const std::string label = std::filesystem::path(options.input).filename().string();
    if (auto r = run_command(
            index_command(indexer, dir + "/" + kDocsFileName, dir + "/" + kIndexDirName, label));
        !r) {
      return std::move(r).error().context("Failed to build the search index of " + options.input);
    }
    progress.finish();
  }
  if (auto r = staging->commit(); !r)
    return std::move(r).error().context("Failed to put the import in place at " + options.output);
  return counts;
}

}  // namespace mirta::osm
