// Where the reading pass puts what it finds: pending documents and street segments
// go to temporary files, named areas and place points to the area index, stations
// straight into the charger overlay. The first write failure is kept and stops the
// import after the current buffer. Owns its files; one thread (the reading loop).
#pragma once

#include <optional>
#include <osmium/osm/tag.hpp>
#include <string>
#include <vector>

#include "area_index.h"
#include "base/result.h"
#include "feature_tags.h"
#include "import_counts.h"
#include "json_out.h"
#include "output_file.h"
#include "spill.h"

namespace mirta::osm {

class Collector {
 public:
  // Creates the temporary files and the overlay file inside `dir`.
  static Result<Collector> create(const std::string& dir, AreaIndex& areas, ImportCounts& counts);

  // The documents of one object at `position`: its feature (place, point of interest
  // or charging station), its address, and a charger record for a station. Places
  // from areas go through `add_area` instead, so `with_place` is false for them.
  void add_object(const osmium::TagList& tags, const FeatureTags& feature, OsmType type, int64_t id,
                  LonLat position, bool with_place);
  void add_street(StreetSegment segment, std::string_view folded_name);
  void add_area(NamedArea area) { areas_->add_area(std::move(area)); }
  void add_place_point(PlacePoint point) { areas_->add_place_point(std::move(point)); }

  ImportCounts& counts() { return *counts_; }
  const std::optional<Error>& failure() const { return failure_; }

  // Closes every file; the first failure of the import, if any.
  Result<void> finish();

  const std::string& pending_path() const { return pending_path_; }
  const std::vector<std::string>& street_paths() const { return street_paths_; }

 private:
  Collector(AreaIndex& areas, ImportCounts& counts, SpillWriter pending, std::string pending_path,
            std::vector<SpillWriter> streets, std::vector<std::string> street_paths,
            OutputFile chargers)
      : areas_(&areas),
        counts_(&counts),
        pending_(std::move(pending)),
        pending_path_(std::move(pending_path)),
        streets_(std::move(streets)),
        street_paths_(std::move(street_paths)),
        chargers_(std::move(chargers)) {}

  void keep(Result<void> result);
  void add_pending(const PendingDoc& doc);
  void add_charger(const osmium::TagList& tags, OsmType type, int64_t id, LonLat position);

  AreaIndex* areas_;
  ImportCounts* counts_;
  SpillWriter pending_;
  std::string pending_path_;
  std::vector<SpillWriter> streets_;
  std::vector<std::string> street_paths_;
  OutputFile chargers_;
  std::string scratch_;
  std::optional<Error> failure_;
};

// The pending document of a tagged object; `layer` decides its text later.
PendingDoc pending_from_tags(const osmium::TagList& tags, Layer layer, uint64_t doc_id,
                             LonLat position);

}  // namespace mirta::osm
