/*
 * Encodes the search, box and reverse responses as protobuf wire bytes appended to a string. Each
 * encoder first works out the exact byte length of what it will write and grows out by that much
 * once. It then writes through a WireWriter into the new space. The length helpers and the writers
 * must skip the same default-valued fields, or the final assert fails. Repeated elements go out as
 * field 1, each preceded by its key and its length.
 */
#include <cassert>
#include <string_view>
#include <vector>

#include "proto/codec.h"
#include "proto/field_writer.h"
#include "proto/wire.h"

namespace mirta::proto {
namespace {

// Fields 1 to 8 in order; the put_ helpers leave out zeros and an empty text, matching encoded_len
// below.
void put_message(WireWriter& w, const SearchHit& hit) {
  put_varint(w, 1, hit.id);
  put_varint(w, 2, int32_bits(hit.attr1));
  put_varint(w, 3, int32_bits(hit.attr2));
  put_varint(w, 4, int32_bits(hit.attr3));
  put_double(w, 5, hit.latitude);
  put_double(w, 6, hit.longitude);
  put_string(w, 7, hit.text);
  put_double(w, 8, hit.score);
}

// These element_len and put_message overloads let repeated_len and encode_response handle hits,
// stations and reverse hits in one way.
size_t element_len(const SearchHit& hit) { return encoded_len(hit); }
size_t element_len(const MapChargingStation& station) { return station_len(station); }
void put_message(WireWriter& w, const MapChargingStation& station) { put_station(w, station); }

// A ReverseHit: its hit (always written, as a set message field) and the distance.
size_t reverse_hit_len(const ReverseHit& hit) {
  const size_t inner = encoded_len(hit.hit);
  // Example: a hit with only id 5 set has inner 2 (key plus one byte), so with a nonzero distance
  // the total is 1 + 1 + 2 + 9 = 13. An all-default hit still costs 2 bytes: a key and a zero
  // length.
  return kKeyLength + varint_length(inner) + inner + double_field_len(hit.distance_m);
}
size_t element_len(const ReverseHit& hit) { return reverse_hit_len(hit); }
void put_message(WireWriter& w, const ReverseHit& hit) {
  // Unlike the put_ helpers, this key and length are written unconditionally, matching
  // reverse_hit_len.
  w.write_varint(make_key(1, WireType::kLengthDelimited));
  w.write_varint(encoded_len(hit.hit));
  put_message(w, hit.hit);
  put_double(w, 2, hit.distance_m);
}

template <class Element>
size_t repeated_len(std::span<const Element> elements) {
  size_t total = 0;
  for (const Element& e : elements) total += repeated_element_len(element_len(e));
  return total;
}

// An element's length is needed for the total and again before its bytes: it is
// worked out once.
template <class Element>
void encode_response(std::span<const Element> elements, std::string& out) {
  // lengths carries each element's length from the sizing pass to the writing pass.
  std::vector<size_t> lengths(elements.size());
  size_t length = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    lengths[i] = element_len(elements[i]);
    length += repeated_element_len(lengths[i]);
  }
  // Writing starts at the old end, so bytes already in out are kept. The single resize comes
  // before the writer takes a raw pointer, since a later resize could move the buffer.
  const size_t start = out.size();
  out.resize(start + length);
  WireWriter w(out.data() + start);
  for (size_t i = 0; i < elements.size(); ++i) {
    w.write_varint(make_key(1, WireType::kLengthDelimited));
    w.write_varint(lengths[i]);
    put_message(w, elements[i]);
  }
  // Checks that the writing pass filled exactly the precomputed bytes; a mismatch between
  // element_len and put_message shows up here when asserts are enabled.
  assert(w.position() == out.data() + out.size());
}

}  // namespace

size_t encoded_len(const SearchHit& hit) {
  return varint_field_len(hit.id) + varint_field_len(int32_bits(hit.attr1)) +
         varint_field_len(int32_bits(hit.attr2)) + varint_field_len(int32_bits(hit.attr3)) +
         double_field_len(hit.latitude) + double_field_len(hit.longitude) +
         bytes_field_len(hit.text.size()) + double_field_len(hit.score);
}

size_t encoded_len(const MapChargingStation& station) { return station_len(station); }

size_t encoded_len(const SearchLocationsResponse& response) {
  // corrected_query is field 2, written after the hits.
  return repeated_len<SearchHit>(response.hits) + bytes_field_len(response.corrected_query.size());
}
size_t encoded_len(const ChargingStationBoxResponse& response) {
  return repeated_len<MapChargingStation>(response.stations) + varint_field_len(response.total);
}

void encode(const SearchLocationsResponse& response, std::string& out) {
  encode_response<SearchHit>(response.hits, out);
  // An empty corrected_query adds no bytes, consistent with bytes_field_len returning 0 for it.
  if (response.corrected_query.empty()) return;
  const size_t start = out.size();
  out.resize(start + bytes_field_len(response.corrected_query.size()));
  WireWriter w(out.data() + start);
  put_string(w, 2, response.corrected_query);
}
void encode(const ChargingStationBoxResponse& response, std::string& out) {
  encode_response<MapChargingStation>(response.stations, out);
  // The total follows the stations as field 2 and is omitted when zero.
  put_box_total(response.total, out);
}
// For callers that write stations into their own buffer: the space to reserve for one station as a
// field-1 element. put_repeated_station writes the same key, length and body and returns the
// position just after them.
size_t repeated_station_len(const MapChargingStationView& station) {
  return repeated_element_len(station_len(station));
}
char* put_repeated_station(char* at, const MapChargingStationView& station) {
  WireWriter w(at);
  w.write_varint(make_key(1, WireType::kLengthDelimited));
  w.write_varint(station_len(station));
  put_station(w, station);
  return w.position();
}

size_t encoded_len(const ReverseLocationsResponse& response) {
  // No second field: the reverse response is only its repeated hits, and an empty list encodes to
  // zero bytes.
  return repeated_len<ReverseHit>(response.hits);
}
void encode(const ReverseLocationsResponse& response, std::string& out) {
  encode_response<ReverseHit>(response.hits, out);
}

}  // namespace mirta::proto
