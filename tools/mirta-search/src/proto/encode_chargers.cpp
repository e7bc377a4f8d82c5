// Encoders of the charging station answers beyond the box: stations with their
// distances, and clusters.
#include <cassert>
#include <span>
#include <string>

#include "proto/codec.h"
#include "proto/field_writer.h"
#include "proto/wire.h"

namespace mirta::proto {
namespace {

// A nearby station is the common fields 1 to 5, followed by distance as field 6 and along as field
// 7, each left out when 0.0.
size_t message_len(const NearbyChargingStation& s) {
  return station_len(s) + double_field_len(s.distance_m) + double_field_len(s.along_m);
}
void put_message(WireWriter& w, const NearbyChargingStation& s) {
  put_station(w, s);
  put_double(w, 6, s.distance_m);
  put_double(w, 7, s.along_m);
}

// station_id is cast to uint64_t, so a negative id goes out as a 10-byte two's-complement varint;
// cell_x and cell_y widen without sign.
size_t message_len(const ChargingStationCluster& c) {
  return varint_field_len(c.count) + double_field_len(c.latitude) + double_field_len(c.longitude) +
         double_field_len(c.max_power_kw) + varint_field_len(static_cast<uint64_t>(c.station_id)) +
         varint_field_len(c.cell_x) + varint_field_len(c.cell_y);
}
void put_message(WireWriter& w, const ChargingStationCluster& c) {
  put_varint(w, 1, c.count);
  put_double(w, 2, c.latitude);
  put_double(w, 3, c.longitude);
  put_double(w, 4, c.max_power_kw);
  put_varint(w, 5, static_cast<uint64_t>(c.station_id));
  put_varint(w, 6, c.cell_x);
  put_varint(w, 7, c.cell_y);
}

// Sums each element's key, length prefix and body; an element is counted even when all of its
// fields are default.
template <class Element>
size_t elements_len(std::span<const Element> elements) {
  size_t total = 0;
  for (const Element& e : elements) total += repeated_element_len(message_len(e));
  return total;
}

// Field 1 repeated, then an optional varint field 2. Elements are small and fixed in
// shape, so their lengths are worked out again rather than kept.
template <class Element>
void encode_elements(std::span<const Element> elements, uint64_t field2, std::string& out) {
  // Growing out once, before the writer takes its pointer, keeps that pointer valid. Writing
  // starts at the old end, so bytes already in out stay.
  const size_t start = out.size();
  out.resize(start + elements_len(elements) + varint_field_len(field2));
  WireWriter w(out.data() + start);
  for (const Element& e : elements) {
    w.write_varint(make_key(1, WireType::kLengthDelimited));
    w.write_varint(message_len(e));
    put_message(w, e);
  }
  // A field2 of 0 writes nothing, matching varint_field_len(0) = 0; this lets the nearby response
  // pass 0 to omit field 2 entirely.
  put_varint(w, 2, field2);
  assert(w.position() == out.data() + out.size());
}

}  // namespace

size_t encoded_len(const NearbyChargingStationsResponse& response) {
  // Nearby responses have no field 2, so the length is the elements alone.
  return elements_len<NearbyChargingStation>(response.stations);
}
size_t encoded_len(const ChargingStationClustersResponse& response) {
  return elements_len<ChargingStationCluster>(response.clusters) + varint_field_len(response.total);
}

void encode(const NearbyChargingStationsResponse& response, std::string& out) {
  encode_elements<NearbyChargingStation>(response.stations, 0, out);
}
void encode(const ChargingStationClustersResponse& response, std::string& out) {
  encode_elements<ChargingStationCluster>(response.clusters, response.total, out);
}

// Appends only field 2, for the box encoder, which writes its stations first. A total of 0 grows
// out by nothing; a total of 300 takes 1 key byte plus 2 varint bytes, 3 in all.
void put_box_total(uint64_t total, std::string& out) {
  const size_t start = out.size();
  out.resize(start + varint_field_len(total));
  WireWriter w(out.data() + start);
  put_varint(w, 2, total);
}

}  // namespace mirta::proto
