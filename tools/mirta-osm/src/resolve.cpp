/*
 * Writes the document file in three steps: pending documents, merged streets, then areas not
 * already represented by a place node. Each step cuts its work into parts run on up to four
 * threads against the shared area index. Each part fills its own PartOutput, and take_parts writes
 * them in part order, so the output does not depend on thread timing. Updates to counts and to
 * areas' represented flags happen only in take_parts, on the calling thread.
 */
#include "resolve.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core_search/unicode_text.h"
#include "country.h"
#include "json_out.h"
#include "output_file.h"
#include "parallel_parts.h"
#include "spill.h"
#include "street_merge.h"
#include "text_parts.h"

namespace mirta::osm {
namespace {

// Pending documents resolved per step: enough to keep every thread busy for a while,
// little enough that the batch and its lines stay a few megabytes.
constexpr size_t kBatchDocs = 8192;

// A layer counts as a place when context_slot gives it a slot.
bool is_place(Layer layer) { return context_slot(layer).has_value(); }

// What one thread resolved of a step: lines in input order, and what the caller adds to
// the counts and the area index once every thread is done.
struct PartOutput {
  std::string lines;
  std::array<uint64_t, kLayerSlots> documents{};
  std::vector<const NamedArea*> represented;
  uint64_t street_segments = 0;
  std::optional<Error> failure;

  void clear() {
    lines.clear();
    documents.fill(0);
    represented.clear();
    street_segments = 0;
    failure.reset();
  }

  // A document with empty text is dropped and not counted. The country code is the object's own if
  // set, else `area_country`, else the surrounding context's.
  void append(const PendingDoc& doc, const PlaceContext& context,
              std::string_view area_country = {}) {
    const std::string text = document_text(doc, context);
    if (text.empty()) return;
    std::string_view code = doc.country_code;
    if (code.empty()) code = area_country;
    if (code.empty()) code = context.country_code;
    append_document_line(
        lines, DocumentLine{doc.doc_id, doc.lat, doc.lon, text, static_cast<uint8_t>(doc.layer),
                            doc.rank, pack_country_code(code)});
    ++documents[static_cast<size_t>(doc.layer)];
  }
};

// Writes the parts in order and applies what they found; the first failure wins.
Result<void> take_parts(std::span<PartOutput> parts, OutputFile& out, AreaIndex& areas,
                        ImportCounts& counts) {
  // A part's failure is returned before its lines are written; lines from earlier parts in the
  // same step stay written.
  for (PartOutput& part : parts) {
    if (part.failure) return std::move(*part.failure);
    if (auto r = out.write(part.lines); !r) return r;
    for (size_t layer = 0; layer < part.documents.size(); ++layer)
      counts.documents[layer] += part.documents[layer];
    for (const NamedArea* area : part.represented) areas.mark_represented(*area);
    counts.street_segments += part.street_segments;
  }
  return {};
}

void resolve_pending(std::span<const PendingDoc> docs, const AreaIndex& areas, PartOutput& part) {
  for (const PendingDoc& doc : docs) {
    const LonLat at{doc.lon, doc.lat};
    if (is_place(doc.layer)) {
      // A town's node and its boundary are one town: keep the node, where maps put its name.
      const NamedArea* area = areas.containing(at, doc.layer);
      // Compared after full lowercasing, so a node "Springfield" inside a boundary named
      // "SPRINGFIELD" marks that boundary represented.
      if (area != nullptr &&
          core_search::lowercase_full(area->name) == core_search::lowercase_full(doc.name)) {
        part.represented.push_back(area);
      }
    }
    part.append(doc, areas.context_at(at));
  }
}

// Reads up to `batch.size()` documents; how many it read.
Result<size_t> read_batch(SpillReader& reader, std::vector<PendingDoc>& batch) {
  // Stops early at the end of the spill file, so a short count, or 0, means nothing more is left.
  size_t filled = 0;
  while (filled < batch.size()) {
    auto next = reader.next(batch[filled]);
    if (!next) return std::move(next).error();
    if (!*next) break;
    ++filled;
  }
  return filled;
}

Result<void> write_pending(const std::string& path, AreaIndex& areas, OutputFile& out,
                           ImportCounts& counts, Progress& progress) {
  auto reader = SpillReader::open(path);
  if (!reader) return std::move(reader).error();
  const unsigned threads = resolve_threads();
  std::vector<PartOutput> parts(threads);
  // One batch is resolved while the next is read.
  std::array<std::vector<PendingDoc>, 2> batches;
  for (auto& batch : batches) batch.resize(kBatchDocs);
  auto first = read_batch(*reader, batches[0]);
  if (!first) return std::move(first).error();
  size_t filled = *first;
  uint64_t done = 0;
  // `current` alternates between the two batches. In each step, parts 0..threads−1 resolve the
  // current batch while part `threads` reads the next one into the other batch. Slices use
  // filled·k/threads; for 10 documents and 4 threads the bounds are 0, 2, 5, 7, 10.
  for (size_t current = 0; filled > 0; current ^= 1) {
    const std::span<const PendingDoc> docs(batches[current].data(), filled);
    Result<size_t> next = size_t{0};
    run_parts(threads + 1, [&](unsigned k) {
      if (k == threads) {
        next = read_batch(*reader, batches[current ^ 1]);
        return;
      }
      parts[k].clear();
      const size_t begin = filled * k / threads;
      const size_t end = filled * (k + 1) / threads;
      resolve_pending(docs.subspan(begin, end - begin), areas, parts[k]);
    });
    // The resolved batch is written before the read result is checked, so a read error ends the
    // loop only after the documents already in hand are out.
    if (auto r = take_parts(parts, out, areas, counts); !r) return r;
    if (!next) return std::move(next).error();
    done += filled;
    filled = *next;
    progress.items(done, 0, "documents");
  }
  return {};
}

// Runs on a helper thread, so errors are stored in part.failure rather than returned. All segments
// of one partition are loaded, merged with the lowercased city at each point as part of the key,
// then freed before the street documents are built.
void resolve_street_partition(const std::string& path, const AreaIndex& areas, PartOutput& part) {
  auto reader = SpillReader::open(path);
  if (!reader) {
    part.failure = std::move(reader).error();
    return;
  }
  std::vector<StreetSegment> segments;
  while (true) {
    StreetSegment segment;
    auto more = reader->next(segment);
    if (!more) {
      part.failure = std::move(more).error();
      return;
    }
    if (!*more) break;
    segments.push_back(std::move(segment));
  }
  part.street_segments = segments.size();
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
    part.append(doc, areas.context_at(street.position));
  }
}

// Each thread merges whole partitions, so no more than one partition per thread is
// in memory at a time.
Result<void> write_streets(const std::vector<std::string>& paths, AreaIndex& areas, OutputFile& out,
                           ImportCounts& counts, Progress& progress) {
  const unsigned threads = resolve_threads();
  std::vector<PartOutput> parts(threads);
  // Partitions are taken up to `threads` at a time. With 10 paths and 4 threads the steps are 4, 4
  // and 2, and only the first `step` outputs are written.
  for (size_t first = 0; first < paths.size(); first += threads) {
    const auto step = static_cast<unsigned>(std::min<size_t>(threads, paths.size() - first));
    run_parts(step, [&](unsigned k) {
      parts[k].clear();
      resolve_street_partition(paths[first + k], areas, parts[k]);
    });
    if (auto r = take_parts(std::span(parts).first(step), out, areas, counts); !r) return r;
    progress.items(first + step, paths.size(), "street partitions");
  }
  return {};
}

// Runs after the pending documents, whose place nodes have set the represented flags by then; only
// unrepresented areas get their own document. The area's own country code is tried before the
// context's.
Result<void> write_areas(AreaIndex& areas, OutputFile& out, ImportCounts& counts) {
  PartOutput part;
  for (const NamedArea& area : areas.areas()) {
    if (area.represented) continue;
    PendingDoc doc;
    doc.doc_id = area.doc_id;
    doc.layer = area.layer;
    doc.rank = area.rank;
    doc.lat = area.label.lat;
    doc.lon = area.label.lon;
    doc.name = area.name;
    part.append(doc, areas.context_at(area.label), area.country_code);
  }
  return take_parts(std::span(&part, 1), out, areas, counts);
}

}  // namespace

// The order matters: areas are built before any lookup, and pending documents go first so
// represented flags are set before write_areas. Each temporary input is unlinked only after its
// step succeeds. The file counts as complete only when the final close succeeds.
Result<void> write_documents(const ResolveInputs& inputs, AreaIndex& areas, ImportCounts& counts,
                             Progress& progress) {
  progress.phase("resolving: areas around each document");
  areas.build();
  auto out = OutputFile::create(inputs.docs_path);
  if (!out) return std::move(out).error();
  if (auto r = write_pending(inputs.pending_path, areas, *out, counts, progress); !r) return r;
  ::unlink(inputs.pending_path.c_str());
  progress.phase("merging street segments");
  if (auto r = write_streets(inputs.street_paths, areas, *out, counts, progress); !r) return r;
  for (const std::string& path : inputs.street_paths) ::unlink(path.c_str());
  if (auto r = write_areas(areas, *out, counts); !r) return r;
  progress.finish();
  return out->close();
}

}  // namespace mirta::osm
