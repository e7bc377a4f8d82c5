// ChargerFilter: which stations a request's filters let through, tested against the
// store's compact attribute columns. A filter is built per request, read-only after,
// and keeps a pointer to the attributes, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/charger_attributes.h"

namespace mirta {

struct ChargerFilterSpec {
  // 0 means no filter; otherwise a station needs a power value of at least this.
  double min_power_kw = 0;
  bool fast_dc_only = false;
  bool fast_ac_only = false;
  // Empty means no filter; otherwise a station needs one of these. Plug types compare
  // as normalize_plug_type() gives them, operators and networks exactly.
  std::span<const std::string> plug_types;
  std::span<const std::string> operators;
  std::span<const std::string> networks;
};

class ChargerFilter {
 public:
  // Lets every station through.
  ChargerFilter() = default;
  ChargerFilter(const ChargerAttributes& attributes, const ChargerFilterSpec& wanted);

  // False when the filter lets every station through.
  bool active() const { return attributes_ != nullptr; }
  // True when only the fast AC/DC flags are set: what precomputed counts can answer.
  bool flags_only() const { return !by_power_ && !by_plug_ && !by_operator_ && !by_network_; }
  // True when only the fast AC/DC flags and a minimum power are set.
  bool flags_and_power_only() const { return !by_plug_ && !by_operator_ && !by_network_; }
  uint8_t required_flags() const { return required_flags_; }
  // The minimum power asked for, when by_power().
  bool by_power() const { return by_power_; }
  double min_power_kw() const { return min_power_kw_; }

  bool passes(size_t i) const {
    if (attributes_ == nullptr) return true;
    const uint8_t flags = attributes_->flags(i);
    if ((flags & required_flags_) != required_flags_) return false;
    if (by_power_ && !(static_cast<double>(attributes_->power_kw(i)) >= min_power_kw_)) {
      return false;
    }
    if (by_operator_ && !contains(operators_, attributes_->operator_id(i))) return false;
    if (by_network_ && !contains(networks_, attributes_->network_id(i))) return false;
    return !by_plug_ || has_plug(i);
  }

 private:
  static bool contains(const std::vector<uint32_t>& ids, uint32_t id);
  bool has_plug(size_t i) const;

  const ChargerAttributes* attributes_ = nullptr;
  uint8_t required_flags_ = 0;
  bool by_power_ = false;
  bool by_plug_ = false;
  bool by_operator_ = false;
  bool by_network_ = false;
  double min_power_kw_ = 0;
  // Sorted ids of the requested names that some station has.
  std::vector<uint32_t> operators_;
  std::vector<uint32_t> networks_;
  // plugs_[id] for every plug id of the store.
  std::vector<bool> plugs_;
};

}  // namespace mirta
