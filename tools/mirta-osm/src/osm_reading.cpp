/*
 * Reads an OSM file in two passes. The first pass reads only relations into the area manager, so
 * it knows which ways make up areas. The second pass feeds every object through the node-location
 * index, the per-kind handlers and the manager's area assembly. The location index lives in memory
 * or in an unlinked temporary file, chosen by option and input size. libosmium exceptions are
 * caught at the top and returned as errors naming the input file.
 */
#include "osm_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/dense_file_array.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include "area_manager.h"
#include "base/file_handle.h"
#include "handlers.h"

namespace mirta::osm {
namespace {

using LocationMap = osmium::index::map::Map<osmium::unsigned_object_id_type, osmium::Location>;
using LocationHandler = osmium::handler::NodeLocationsForWays<LocationMap>;
using Manager = AreaManager;

// The index is kept in a file when the kind is kFile, or when it is kAuto and the input is at
// least kFileIndexFromBytes. Example: a 300 MiB extract under auto gets the FlexMem map; a 2 GiB
// one gets the file.
Result<std::unique_ptr<LocationMap>> make_location_map(const ReadOptions& options,
                                                       uint64_t input_bytes) {
  const bool in_file =
      options.node_index == NodeIndexKind::kFile ||
      (options.node_index == NodeIndexKind::kAuto && input_bytes >= kFileIndexFromBytes);
  if (!in_file)
    return std::unique_ptr<LocationMap>(
        new osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>());
  const std::string path = options.work_dir + "/node-locations.tmp";
  // O_TRUNC drops anything left from an earlier run at this path; mode 0600 keeps it private to
  // the user.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno(errno).context("Failed to create " + path);
  // The map keeps using the descriptor; the name is not needed once it is open.
  ::unlink(path.c_str());
  return std::unique_ptr<LocationMap>(
      new osmium::index::map::DenseFileArray<osmium::unsigned_object_id_type, osmium::Location>(
          fd));
}

// Runs before read_objects. prepare_for_lookup is called once every relation is in, ahead of the
// second pass's assembles_way queries.
void read_relations(const osmium::io::File& file, Manager& manager, Progress& progress) {
  progress.phase("1/2 relations");
  osmium::io::Reader reader(file, osmium::osm_entity_bits::relation);
  uint64_t seen = 0;
  while (osmium::memory::Buffer buffer = reader.read()) {
    for (const osmium::Relation& relation : buffer.select<osmium::Relation>()) {
      manager.relation(relation);
      ++seen;
    }
    progress.reading(reader.offset(), reader.file_size(), seen);
  }
  reader.close();
  manager.prepare_for_lookup();
}

Result<void> read_objects(const osmium::io::File& file, LocationMap& locations, Manager& manager,
                          Collector& collector, Progress& progress) {
  progress.phase("2/2 nodes, ways and areas");
  // The location handler comes first in the apply call, so each way already carries its node
  // locations when the way handler and the area manager see it.
  LocationHandler location_handler(locations);
  location_handler.ignore_errors();  // a way with a missing node is skipped and counted instead
  NodeHandler nodes(collector);
  WayHandler ways(collector,
                  [&manager](const osmium::TagList& tags) { return manager.assembles_way(tags); });
  RelationCounter relations(collector);
  AreaHandler areas(collector);
  osmium::io::Reader reader(file);
  ImportCounts& counts = collector.counts();
  while (osmium::memory::Buffer buffer = reader.read()) {
    osmium::apply(
        buffer, location_handler, nodes, ways, relations,
        manager.handler([&areas](osmium::memory::Buffer&& built) { osmium::apply(built, areas); }));
    // A write failure in the collector stops reading after the current buffer instead of
    // continuing through the rest of the file.
    if (collector.failure()) return *collector.failure();
    progress.reading(reader.offset(), reader.file_size(),
                     counts.nodes + counts.ways + counts.relations);
  }
  reader.close();
  // Relations whose member ways never came (clipped extracts) cannot be assembled.
  manager.for_each_incomplete_relation([&](const osmium::relations::RelationHandle&) {
    counts.skip(SkipReason::kBrokenMultipolygon);
  });
  return {};
}

}  // namespace

// Opens the file itself before libosmium does, so a missing or unreadable input gives an errno
// error naming the path. The fstat size feeds the auto index choice, and a directory is rejected
// early. Only errors from the file's own handling are wrapped with "Failed to read OSM file".
Result<void> read_osm_file(const ReadOptions& options, Collector& collector, Progress& progress) {
  const std::string& path = options.input;
  auto fail = [&](Error error) {
    return std::move(error).context("Failed to read OSM file " + path);
  };
  // libosmium's message for a missing file names no file; ours does.
  auto handle = open_for_reading(path);
  if (!handle) return fail(std::move(handle).error());
  struct stat st {};
  if (::fstat(handle->fd(), &st) != 0) return fail(Error::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::invalid_argument("a directory, not a file"));
  try {
    osmium::io::File file(path);
    // A failure here already names the temporary file, so it is returned without the input-file
    // context.
    auto locations = make_location_map(options, static_cast<uint64_t>(st.st_size));
    if (!locations) return std::move(locations).error();
    Manager manager;
    read_relations(file, manager, progress);
    // Write failures of our own come back unwrapped: they are not the input's fault.
    if (auto read = read_objects(file, **locations, manager, collector, progress); !read)
      return read;
  } catch (const std::exception& e) {
    return fail(Error::corrupt(e.what()));
  }
  // Reached only on success; failing paths leave the phase for the caller to abandon.
  progress.finish();
  return {};
}

}  // namespace mirta::osm
