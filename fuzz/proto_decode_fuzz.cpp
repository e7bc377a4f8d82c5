// Both request decoders on arbitrary bytes: no crash, no leak, no undefined behaviour,
// and every failure carries the decode error prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "proto/codec.h"

namespace {

void check_failure_text(const mirta::Error& error) {
  constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";
  if (error.message().compare(0, kPrefix.size(), kPrefix) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::byte> payload(reinterpret_cast<const std::byte*>(data), size);
  if (auto search = mirta::proto::decode_search_locations_request(payload); !search.ok()) {
    check_failure_text(search.error());
  } else if (search->query.size() > size) {
    std::abort();
  }
  if (auto box = mirta::proto::decode_charging_station_box_request(payload); !box.ok()) {
    check_failure_text(box.error());
  }
  return 0;
}
