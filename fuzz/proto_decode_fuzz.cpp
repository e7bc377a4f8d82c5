// Every request decoder on arbitrary bytes: no crash, no leak, no undefined behaviour,
// every failure carries the decode error prefix, and nothing decoded is larger than the
// bytes it came from (a repeated field costs at least one byte per value, a double eight).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "proto/codec.h"
#include "proto/health.h"

namespace {

using Payload = std::span<const std::byte>;

void check_failure_text(const mirta::Error& error) {
  constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";
  if (error.message().compare(0, kPrefix.size(), kPrefix) != 0) std::abort();
}

void check_within(size_t decoded_bytes, size_t size) {
  if (decoded_bytes > size) std::abort();
}

size_t strings_bytes(const std::vector<std::string>& values) {
  size_t total = values.size();
  for (const std::string& v : values) total += v.size();
  return total;
}

void check_charger_filter(const mirta::proto::ChargerFilterFields& f, size_t size) {
  check_within(strings_bytes(f.plug_types) + strings_bytes(f.operators) + strings_bytes(f.networks),
               size);
}

// Decodes with `decode`; a success is handed to `check`, a failure's text is checked.
template <class Decode, class Check>
void decode_and_check(Decode decode, Payload payload, Check check) {
  auto decoded = decode(payload);
  if (!decoded.ok()) {
    check_failure_text(decoded.error());
  } else {
    check(*decoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace proto = mirta::proto;
  const Payload payload(reinterpret_cast<const std::byte*>(data), size);
  decode_and_check(proto::decode_search_locations_request, payload, [&](const auto& r) {
    check_within(r.query.size() + r.attr1_in.size() + r.attr3_in.size(), size);
  });
  decode_and_check(proto::decode_reverse_locations_request, payload, [&](const auto& r) {
    check_within(r.attr1_in.size() + r.attr3_in.size(), size);
  });
  decode_and_check(proto::decode_charging_station_box_request, payload,
                   [&](const auto& r) { check_charger_filter(r.filter, size); });
  decode_and_check(proto::decode_nearest_charging_stations_request, payload,
                   [&](const auto& r) { check_charger_filter(r.filter, size); });
  decode_and_check(proto::decode_charging_stations_along_route_request, payload,
                   [&](const auto& r) {
                     check_within(8 * (r.latitudes.size() + r.longitudes.size()), size);
                     check_charger_filter(r.filter, size);
                   });
  decode_and_check(proto::decode_charging_station_clusters_request, payload,
                   [&](const auto& r) { check_charger_filter(r.filter, size); });
  decode_and_check(proto::decode_health_check_request, payload,
                   [&](const auto& r) { check_within(r.service.size(), size); });
  return 0;
}
