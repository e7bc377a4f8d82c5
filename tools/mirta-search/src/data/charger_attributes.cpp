/*
 * Builds the per-station attribute columns from overlay records. Flags and power go into parallel
 * vectors indexed by record order. Operator, network and plug names are interned into one map per
 * kind, which hands out dense ids in first-seen order. Each station's plug ids are a sorted,
 * deduplicated slice of one shared array, located through plug_starts_. Plug names pass through
 * the same trimming and lowercasing at build time and in find_plug, so a lookup matches what was
 * interned.
 */
#include "data/charger_attributes.h"

#include <algorithm>

namespace mirta {
namespace {

// ASCII only and independent of locale: space plus the control characters from tab through
// carriage return.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string normalize_plug_type(std::string_view name) {
  while (!name.empty() && is_ascii_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_ascii_space(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    // Only A to Z are lowered; bytes outside ASCII are left as they are, so multi-byte text is not
    // altered.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> plug_type_names(std::string_view plug_types) {
  std::vector<std::string> out;
  while (true) {
    // When no separator is left, cut is npos and substr takes the rest, so the last piece is
    // handled in the same pass: "Type2;;CCS" gives "type2", an empty piece that is dropped, then
    // "ccs".
    const size_t cut = plug_types.find_first_of(";,");
    std::string name = normalize_plug_type(plug_types.substr(0, cut));
    if (!name.empty()) out.push_back(std::move(name));
    if (cut == std::string_view::npos) break;
    plug_types.remove_prefix(cut + 1);
  }
  return out;
}

uint32_t ChargerAttributes::intern(Names& names, const std::optional<std::string>& name) {
  if (!name) return kNone;
  // names.size() is read before the insertion, so a new name gets the count of names before it and
  // ids stay dense from 0. A repeated name keeps its first id. An absent name gives kNone, which
  // find never returns.
  return names.try_emplace(*name, static_cast<uint32_t>(names.size())).first->second;
}

std::optional<uint32_t> ChargerAttributes::find(const Names& names, std::string_view name) {
  // The map is keyed by std::string with the default hash, so the view is copied into a string for
  // the lookup.
  const auto it = names.find(std::string(name));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

ChargerAttributes::ChargerAttributes(const std::vector<ChargerOverlayRecord>& records) {
  flags_.reserve(records.size());
  power_kw_.reserve(records.size());
  operator_.reserve(records.size());
  network_.reserve(records.size());
  plug_starts_.reserve(records.size() + 1);
  for (const ChargerOverlayRecord& r : records) {
    // kHasPower is set only when the record has a power; otherwise 0 is stored as the power.
    flags_.push_back(static_cast<uint8_t>((r.power_kw ? kHasPower : 0) |
                                          (r.is_fast_ac ? kFastAc : 0) |
                                          (r.is_fast_dc ? kFastDc : 0)));
    power_kw_.push_back(r.power_kw.value_or(0.0f));
    operator_.push_back(intern(operator_names_, r.operator_name));
    network_.push_back(intern(network_names_, r.network));
    const size_t first = plug_ids_.size();
    if (r.plug_types) {
      for (std::string& name : plug_type_names(*r.plug_types)) {
        plug_ids_.push_back(intern(plug_names_, std::move(name)));
      }
      // Sorting and deduplicating only this station's slice collapses repeats such as "CCS, ccs"
      // to one id and leaves earlier stations' slices untouched.
      std::sort(plug_ids_.begin() + first, plug_ids_.end());
      plug_ids_.erase(std::unique(plug_ids_.begin() + first, plug_ids_.end()), plug_ids_.end());
    }
    // plug_starts_ begins as {0}, so after n records it holds n + 1 offsets, which plug_ids(i)
    // needs for its end.
    plug_starts_.push_back(static_cast<uint32_t>(plug_ids_.size()));
  }
  plug_ids_.shrink_to_fit();
}

std::optional<uint32_t> ChargerAttributes::find_operator(std::string_view name) const {
  return find(operator_names_, name);
}
std::optional<uint32_t> ChargerAttributes::find_network(std::string_view name) const {
  return find(network_names_, name);
}
std::optional<uint32_t> ChargerAttributes::find_plug(std::string_view name) const {
  return find(plug_names_, normalize_plug_type(name));
}

size_t ChargerAttributes::memory_bytes() const {
  size_t names = 0;
  for (const Names* m : {&operator_names_, &network_names_, &plug_names_}) {
    // An estimate: each key's string object and buffer plus a fixed amount per entry, with no
    // count of the map's buckets.
    for (const auto& [name, id] : *m) names += sizeof(name) + name.capacity() + 16;
  }
  return flags_.capacity() + power_kw_.capacity() * sizeof(float) +
         (operator_.capacity() + network_.capacity() + plug_starts_.capacity() +
          plug_ids_.capacity()) *
             sizeof(uint32_t) +
         names;
}

}  // namespace mirta
