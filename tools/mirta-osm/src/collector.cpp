/*
 * Turns each classified object into pending documents, street segments and charger records. create
 * opens the pending spill file, one street spill file per partition, and the chargers JSON array.
 * Every later write goes through keep, which records only the first failure and lets later writes
 * go on. finish closes the array and every file, then returns that failure. add_object decides
 * which documents an object yields, and pending_from_tags fills each document from a single scan
 * of its tags.
 */
#include "collector.h"

#include <vector>

#include "charger_tags.h"
#include "country.h"

namespace mirta::osm {
namespace {

// The values of the tags a pending document uses; the first of a repeated key wins.
struct DocTagValues {
  // Null means the key is absent. The pointers refer into the tag list's own storage, so a
  // DocTagValues must not outlive it.
  const char* name = nullptr;
  const char* population = nullptr;
  const char* housenumber = nullptr;
  const char* street = nullptr;
  const char* place = nullptr;
  const char* postcode = nullptr;
  const char* city = nullptr;
  const char* country = nullptr;
  const char* operator_name = nullptr;
  const char* network = nullptr;
};

// One pass over the tags: this runs for every address, and a lookup per key was a
// string comparison per key and tag.
DocTagValues doc_tag_values(const osmium::TagList& tags) {
  DocTagValues v;
  auto keep = [](const char*& slot, const char* value) {
    if (slot == nullptr) slot = value;
  };
  for (const osmium::Tag& tag : tags) {
    const std::string_view key = tag.key();
    const char* value = tag.value();
    // The text after the 5-character "addr:" prefix picks the slot; any other addr: key is
    // ignored.
    if (key.starts_with("addr:")) {
      const std::string_view part = key.substr(5);
      if (part == "housenumber") {
        keep(v.housenumber, value);
      } else if (part == "street") {
        keep(v.street, value);
      } else if (part == "place") {
        keep(v.place, value);
      } else if (part == "postcode") {
        keep(v.postcode, value);
      } else if (part == "city") {
        keep(v.city, value);
      } else if (part == "country") {
        keep(v.country, value);
      }
    } else if (key == "name") {
      keep(v.name, value);
    } else if (key == "population") {
      keep(v.population, value);
    } else if (key == "operator") {
      keep(v.operator_name, value);
    } else if (key == "network") {
      keep(v.network, value);
    }
  }
  return v;
}

std::string or_empty(const char* value) {
  // A missing tag becomes an empty string rather than a null.
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

PendingDoc pending_from_tags(const osmium::TagList& tags, Layer layer, uint64_t doc_id,
                             LonLat position) {
  const DocTagValues v = doc_tag_values(tags);
  PendingDoc doc;
  doc.doc_id = doc_id;
  doc.layer = layer;
  doc.rank = layer_rank(layer);
  // When present, population replaces the layer's default rank via rank_with_population.
  if (v.population != nullptr) doc.rank = rank_with_population(layer, v.population);
  doc.lat = position.lat;
  doc.lon = position.lon;
  // Address documents carry no name, because the object's name belongs to its feature document,
  // which is built from the same tags.
  if (layer != Layer::kAddress) doc.name = or_empty(v.name);
  doc.housenumber = or_empty(v.housenumber);
  doc.street = or_empty(v.street);
  doc.place = or_empty(v.place);
  doc.postcode = or_empty(v.postcode);
  doc.city = or_empty(v.city);
  // An addr:country that is not two ASCII letters leaves country_code empty.
  if (v.country != nullptr) doc.country_code = normalize_country_code(v.country);
  if (layer == Layer::kChargingStation) {
    doc.operator_name = or_empty(v.operator_name);
    doc.network = or_empty(v.network);
  }
  return doc;
}

Result<Collector> Collector::create(const std::string& dir, AreaIndex& areas,
                                    ImportCounts& counts) {
  const std::string pending_path = dir + "/pending.tmp";
  auto pending = SpillWriter::create(pending_path);
  if (!pending) return std::move(pending).error();
  std::vector<SpillWriter> streets;
  std::vector<std::string> street_paths;
  // One spill file per partition, streets-0.tmp up to kStreetPartitions - 1. add_street picks the
  // file by street_partition of the folded name, so segments with the same folded name share a
  // file.
  for (unsigned i = 0; i < kStreetPartitions; ++i) {
    street_paths.push_back(dir + "/streets-" + std::to_string(i) + ".tmp");
    auto writer = SpillWriter::create(street_paths.back());
    if (!writer) return std::move(writer).error();
    streets.push_back(std::move(*writer));
  }
  auto chargers = OutputFile::create(dir + "/chargers.json");
  if (!chargers) return std::move(chargers).error();
  Collector collector(areas, counts, std::move(*pending), pending_path, std::move(streets),
                      std::move(street_paths), std::move(*chargers));
  // Opens the JSON array; a failure here is kept and reported by finish rather than failing
  // create.
  collector.keep(collector.chargers_.write("["));
  return collector;
}

void Collector::keep(Result<void> result) {
  // Only the first error is stored; later ones are dropped and writing continues.
  if (!result && !failure_) failure_ = std::move(result).error();
}

void Collector::add_pending(const PendingDoc& doc) { keep(pending_.write(doc)); }

void Collector::add_street(StreetSegment segment, std::string_view folded_name) {
  keep(streets_[street_partition(folded_name)].write(segment));
}

void Collector::add_object(const osmium::TagList& tags, const FeatureTags& feature, OsmType type,
                           int64_t id, LonLat position, bool with_place) {
  // The address document of the same object gets its own id, from DocRole::kAddress.
  const uint64_t feature_id = make_doc_id(type, id, DocRole::kFeature);
  // An object gets at most one feature document: a charging station wins over a place, and a place
  // over a point of interest.
  if (feature.charging_station) {
    add_pending(pending_from_tags(tags, Layer::kChargingStation, feature_id, position));
    add_charger(tags, type, id, position);
  } else if (with_place && feature.place && !feature.name.empty()) {
    add_pending(pending_from_tags(tags, *feature.place, feature_id, position));
  } else if (feature.poi) {
    add_pending(pending_from_tags(tags, Layer::kPoi, feature_id, position));
  }
  // Independent of the feature branch: an object can yield both a feature and an address document.
  if (feature.address) {
    PendingDoc doc = pending_from_tags(tags, Layer::kAddress,
                                       make_doc_id(type, id, DocRole::kAddress), position);
    // An address needs a street or an addr:place to be found by; otherwise it is counted as
    // skipped.
    if (doc.street.empty() && doc.place.empty()) {
      counts_->skip(SkipReason::kAddressWithoutStreet);
    } else {
      add_pending(doc);
    }
  }
}

void Collector::add_charger(const osmium::TagList& tags, OsmType type, int64_t id,
                            LonLat position) {
  // charger_facts takes plain key/value views; they point into the tag list and are used only
  // within this call.
  std::vector<Tag> plain;
  plain.reserve(tags.size());
  for (const osmium::Tag& tag : tags) plain.push_back({tag.key(), tag.value()});
  const ChargerFacts facts = charger_facts(plain);
  ChargerRecord record;
  // The station's own document id, so a map hit and a search hit can be matched.
  record.id = static_cast<int64_t>(make_doc_id(type, id, DocRole::kFeature));
  record.lat = position.lat;
  record.lon = position.lon;
  record.power_kw = facts.power_kw;
  record.operator_name = or_empty(tags["operator"]);
  record.network = or_empty(tags["network"]);
  record.plug_types = facts.plug_types;
  record.is_fast_ac = facts.is_fast_ac;
  record.is_fast_dc = facts.is_fast_dc;
  // Counts stations whose power tags are present but of which no value parsed.
  if (!facts.power_kw && (tags.has_key("maxpower") || tags.has_key("charging_station:output"))) {
    ++counts_->unparsed_power;
  }
  // The first record starts with a newline and each later one with a comma, so the array has no
  // trailing comma. This relies on the count being raised only after the write.
  scratch_.assign(counts_->chargers == 0 ? "\n" : ",\n");
  append_charger_record(scratch_, record);
  keep(chargers_.write(scratch_));
  ++counts_->chargers;
}

Result<void> Collector::finish() {
  // With no chargers the file reads "[]\n"; otherwise records are followed by "\n]\n".
  keep(chargers_.write(counts_->chargers == 0 ? "]\n" : "\n]\n"));
  // Every file is closed even after a failure. Each result goes through keep, so the first error
  // of the whole import is the one returned.
  keep(chargers_.close());
  keep(pending_.close());
  for (SpillWriter& writer : streets_) keep(writer.close());
  if (failure_) return *failure_;
  return {};
}

}  // namespace mirta::osm
