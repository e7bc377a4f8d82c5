#include "resolve.h"

#include <unistd.h>

#include "core_search/unicode_text.h"
#include "country.h"
#include "json_out.h"
#include "output_file.h"
#include "spill.h"
#include "street_merge.h"
#include "text_parts.h"

namespace mirta::osm {
namespace {

bool is_place(Layer layer) { return context_slot(layer).has_value(); }

class DocumentWriter {
 public:
  DocumentWriter(OutputFile& out, ImportCounts& counts) : out_(&out), counts_(&counts) {}

  Result<void> write(const PendingDoc& doc, const PlaceContext& context,
                     std::string_view area_country = {}) {
    const std::string text = document_text(doc, context);
    if (text.empty()) return {};
    std::string_view code = doc.country_code;
    if (code.empty()) code = area_country;
    if (code.empty()) code = context.country_code;
    line_.clear();
    append_document_line(
        line_, DocumentLine{doc.doc_id, doc.lat, doc.lon, text, static_cast<uint8_t>(doc.layer),
                            doc.rank, pack_country_code(code)});
    counts_->document(doc.layer);
    return out_->write(line_);
  }

 private:
  OutputFile* out_;
  ImportCounts* counts_;
  std::string line_;
};

Result<void> write_pending(const std::string& path, AreaIndex& areas, DocumentWriter& writer,
                           Progress& progress) {
  auto reader = SpillReader::open(path);
  if (!reader) return std::move(reader).error();
  PendingDoc doc;
  uint64_t done = 0;
  while (true) {
    auto more = reader->next(doc);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const LonLat at{doc.lon, doc.lat};
    if (is_place(doc.layer)) {
      // A town's node and its boundary are one town: keep the node, where maps put its name.
      NamedArea* area = areas.containing(at, doc.layer);
      if (area != nullptr &&
          core_search::lowercase_full(area->name) == core_search::lowercase_full(doc.name)) {
        area->represented = true;
      }
    }
    if (auto r = writer.write(doc, areas.context_at(at)); !r) return r;
    progress.items(++done, 0, "documents");
  }
  return {};
}

Result<void> write_streets(const std::vector<std::string>& paths, AreaIndex& areas,
                           DocumentWriter& writer, ImportCounts& counts, Progress& progress) {
  unsigned partition = 0;
  for (const std::string& path : paths) {
    auto reader = SpillReader::open(path);
    if (!reader) return std::move(reader).error();
    std::vector<StreetSegment> segments;
    while (true) {
      StreetSegment segment;
      auto more = reader->next(segment);
      if (!more) return std::move(more).error();
      if (!*more) break;
      segments.push_back(std::move(segment));
    }
    counts.street_segments += segments.size();
    const auto streets = merge_streets(segments, [&areas](LonLat p) {
      return core_search::lowercase_full(areas.context_at(p).city);
    });
    segments = {};
    for (const MergedStreet& street : streets) {
      PendingDoc doc;
      doc.doc_id = street.doc_id;
      doc.layer = Layer::kStreet;
      doc.rank = layer_rank(Layer::kStreet);
      doc.lat = street.position.lat;
      doc.lon = street.position.lon;
      doc.name = street.name;
      if (auto r = writer.write(doc, areas.context_at(street.position)); !r) return r;
    }
    progress.items(++partition, paths.size(), "street partitions");
  }
  return {};
}

Result<void> write_areas(AreaIndex& areas, DocumentWriter& writer) {
  for (const NamedArea& area : areas.areas()) {
    if (area.represented) continue;
    PendingDoc doc;
    doc.doc_id = area.doc_id;
    doc.layer = area.layer;
    doc.rank = area.rank;
    doc.lat = area.label.lat;
    doc.lon = area.label.lon;
    doc.name = area.name;
    if (auto r = writer.write(doc, areas.context_at(area.label), area.country_code); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> write_documents(const ResolveInputs& inputs, AreaIndex& areas, ImportCounts& counts,
                             Progress& progress) {
  progress.phase("resolving: areas around each document");
  areas.build();
  auto out = OutputFile::create(inputs.docs_path);
  if (!out) return std::move(out).error();
  DocumentWriter writer(*out, counts);
  if (auto r = write_pending(inputs.pending_path, areas, writer, progress); !r) return r;
  ::unlink(inputs.pending_path.c_str());
  progress.phase("merging street segments");
  if (auto r = write_streets(inputs.street_paths, areas, writer, counts, progress); !r) return r;
  for (const std::string& path : inputs.street_paths) ::unlink(path.c_str());
  if (auto r = write_areas(areas, writer); !r) return r;
  progress.finish();
  return out->close();
}

}  // namespace mirta::osm
