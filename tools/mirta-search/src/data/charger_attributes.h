// ChargerAttributes: the compact columns the station filters read (power, fast AC/DC,
// operator, network, plug types), one entry per station in store order, with the names
// of operators, networks and plugs interned once each. Built once with the store,
// read-only afterwards (safe from any number of threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/charger_overlay_record.h"

namespace mirta {

// Splits a record's plug_types at ';' and ',', trims ASCII white space and lowercases
// ASCII letters; empty pieces are dropped. "Type2; CCS" gives "type2" and "ccs".
std::vector<std::string> plug_type_names(std::string_view plug_types);
// The form plug_type_names gives one piece: what a requested plug type is compared as.
std::string normalize_plug_type(std::string_view name);

class ChargerAttributes {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  enum Flag : uint8_t { kHasPower = 1, kFastAc = 2, kFastDc = 4 };

  ChargerAttributes() = default;
  explicit ChargerAttributes(const std::vector<ChargerOverlayRecord>& records);

  size_t size() const { return flags_.size(); }
  uint8_t flags(size_t i) const { return flags_[i]; }
  // Meaningful only with kHasPower.
  float power_kw(size_t i) const { return power_kw_[i]; }
  uint32_t operator_id(size_t i) const { return operator_[i]; }
  uint32_t network_id(size_t i) const { return network_[i]; }
  // Ids of the station's distinct plug types, ascending.
  std::span<const uint32_t> plug_ids(size_t i) const {
    return {plug_ids_.data() + plug_starts_[i], plug_starts_[i + 1] - plug_starts_[i]};
  }
  size_t plug_count() const { return plug_names_.size(); }

  // The id of an exact operator / network name, of a plug type after
  // normalize_plug_type; nullopt when no station has it.
  std::optional<uint32_t> find_operator(std::string_view name) const;
  std::optional<uint32_t> find_network(std::string_view name) const;
  std::optional<uint32_t> find_plug(std::string_view name) const;

  size_t memory_bytes() const;

 private:
  using Names = std::unordered_map<std::string, uint32_t>;
  static uint32_t intern(Names& names, const std::optional<std::string>& name);
  static std::optional<uint32_t> find(const Names& names, std::string_view name);

  std::vector<uint8_t> flags_;
  std::vector<float> power_kw_;
  std::vector<uint32_t> operator_;
  std::vector<uint32_t> network_;
  // Station i's plug ids are plug_ids_[plug_starts_[i] .. plug_starts_[i + 1]).
  std::vector<uint32_t> plug_starts_{0};
  std::vector<uint32_t> plug_ids_;
  Names operator_names_;
  Names network_names_;
  Names plug_names_;
};

}  // namespace mirta
