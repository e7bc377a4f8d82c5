#include "data/charger_label.h"

#include <cassert>
#include <charconv>

namespace mirta {
namespace {

// Between source and id: a space, a middle dot (two bytes in UTF-8) and a space.
constexpr std::string_view kSeparator = " \u00B7 ";
// The longest int64 in decimal: a sign and 19 digits.
constexpr size_t kMaxIdDigits = 20;

}  // namespace

std::string charger_label(const ChargerOverlayRecord& r) {
  std::string scratch;
  scratch.reserve(composed_label_room(r));
  return std::string(charger_label_view(r, scratch));
}

size_t composed_label_room(const ChargerOverlayRecord& r) {
  return r.operator_name || r.network ? 0 : r.source.size() + kSeparator.size() + kMaxIdDigits;
}

std::string_view charger_label_view(const ChargerOverlayRecord& r, std::string& scratch) {
  if (r.operator_name) return *r.operator_name;
  if (r.network) return *r.network;
  assert(scratch.capacity() - scratch.size() >= composed_label_room(r));
  const size_t start = scratch.size();
  scratch += r.source;
  scratch += kSeparator;
  char digits[kMaxIdDigits];
  const auto [end, ec] = std::to_chars(digits, digits + kMaxIdDigits, r.id);
  scratch.append(digits, end);
  return std::string_view(scratch).substr(start);
}

}  // namespace mirta
