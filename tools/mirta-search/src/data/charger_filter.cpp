/*
 * Turns a request's filters into forms that passes() can test cheaply. Flags and power become a
 * required-flag mask. Requested operators and networks become sorted id lists, and requested plug
 * types become a table indexed by plug id.
 */
#include "data/charger_filter.h"

#include <algorithm>
#include <optional>

namespace mirta {
namespace {

template <class Find>
std::vector<uint32_t> ids_of(std::span<const std::string> names, Find find) {
  std::vector<uint32_t> ids;
  for (const std::string& name : names) {
    // Names unknown to the store are dropped. If every name is unknown, the list is empty while
    // the by_ flag stays set, so every station is rejected.
    if (std::optional<uint32_t> id = find(name)) ids.push_back(*id);
  }
  // Sorted for the binary search in contains; duplicate ids are harmless there.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

ChargerFilter::ChargerFilter(const ChargerAttributes& attributes, const ChargerFilterSpec& wanted)
    : required_flags_(static_cast<uint8_t>((wanted.fast_dc_only ? ChargerAttributes::kFastDc : 0) |
                                           (wanted.fast_ac_only ? ChargerAttributes::kFastAc : 0))),
      by_power_(wanted.min_power_kw != 0),
      by_plug_(!wanted.plug_types.empty()),
      by_operator_(!wanted.operators.empty()),
      by_network_(!wanted.networks.empty()),
      min_power_kw_(wanted.min_power_kw) {
  // A minimum power also requires kHasPower, so stations without a power value fail the flag test.
  if (by_power_) required_flags_ |= ChargerAttributes::kHasPower;
  // With nothing to test, attributes_ stays null: active() is false and passes() lets every
  // station through.
  if (required_flags_ == 0 && !by_plug_ && !by_operator_ && !by_network_) return;
  attributes_ = &attributes;
  operators_ =
      ids_of(wanted.operators, [&](const std::string& n) { return attributes.find_operator(n); });
  networks_ =
      ids_of(wanted.networks, [&](const std::string& n) { return attributes.find_network(n); });
  if (by_plug_) {
    // Sized to the store's plug count, so every id from plug_ids indexes it.
    plugs_.assign(attributes.plug_count(), false);
    for (uint32_t id :
         ids_of(wanted.plug_types, [&](const std::string& n) { return attributes.find_plug(n); })) {
      plugs_[id] = true;
    }
  }
}

bool ChargerFilter::contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::binary_search(ids.begin(), ids.end(), id);
}

bool ChargerFilter::has_plug(size_t i) const {
  for (uint32_t id : attributes_->plug_ids(i)) {
    if (plugs_[id]) return true;
  }
  return false;
}

}  // namespace mirta
