// The hand-written codec beside protobuf's generated classes on the same messages:
// encoding a 100-hit SearchLocationsResponse (and an 800-station box response), and
// decoding both requests. Each iteration starts from a fresh output string or message.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "mirta_search.pb.h"
#include "proto/codec.h"

namespace {

using mirta::proto::ChargingStationBoxResponse;
using mirta::proto::SearchLocationsResponse;

// Several words carry non-ASCII letters, so the generated texts are multi-byte UTF-8 rather than
// plain ASCII.
const char* const kWords[] = {"Berlin", "Straße",     "Alexanderplatz", "Hauptbahnhof",
                              "Köln",   "Marktplatz", "München",        "Gare",
                              "de",     "Lyon",       "Ring",           "Nord"};

// Picks 3 to 8 words (3 + gen() % 6) and puts ", " before every third word and a space before the
// others. For example, with 5 words the text reads "A B C, D E".
std::string place_text(std::mt19937& gen) {
  std::string text;
  const int words = 3 + static_cast<int>(gen() % 6);
  for (int w = 0; w < words; ++w) {
    if (w) text += w % 3 == 0 ? ", " : " ";
    text += kWords[gen() % std::size(kWords)];
  }
  return text;
}

// The fixed seed gives both codecs the same 100 hits on every run. attr3 is -1 on every fourth hit
// (i = 0, 4, 8, ...), so a negative value is part of each encoding. Scores fall as 1000, 500,
// 333.3, and so on.
SearchLocationsResponse search_response() {
  std::mt19937 gen(100);
  SearchLocationsResponse r;
  for (int i = 0; i < 100; ++i) {
    r.hits.push_back({.id = 1'000'000'000ull + gen(),
                      .attr1 = static_cast<int32_t>(gen() % 256),
                      .attr2 = static_cast<int32_t>(gen() % 256),
                      .attr3 = i % 4 == 0 ? -1 : static_cast<int32_t>(gen() % 65535),
                      .latitude = static_cast<float>(47.0 + (gen() % 8000) / 1000.0),
                      .longitude = static_cast<float>(6.0 + (gen() % 9000) / 1000.0),
                      .text = place_text(gen),
                      .score = 1000.0 / (i + 1)});
  }
  return r;
}

// A separate fixed seed gives 800 stations. Odd indices share one label, while even ones get a
// prefix plus their index. Every fifth station has power_kw 0, so zero values are among those
// encoded.
ChargingStationBoxResponse box_response() {
  std::mt19937 gen(800);
  ChargingStationBoxResponse r;
  for (int i = 0; i < 800; ++i) {
    r.stations.push_back({.id = 500'000 + i,
                          .latitude = 52.0 + (gen() % 1000) / 1000.0,
                          .longitude = 13.0 + (gen() % 1000) / 1000.0,
                          .label = i % 2 ? "Stadtwerke" : "OSM \xc2\xb7 " + std::to_string(i),
                          .power_kw = i % 5 == 0 ? 0.0 : 22.0});
  }
  return r;
}

// Copies each hit field by field into the generated message, so protobuf serializes the same
// values as the hand-written codec. It is called once, before the timed loop.
mirta_search::SearchLocationsResponse to_pb(const SearchLocationsResponse& r) {
  mirta_search::SearchLocationsResponse pb;
  for (const auto& h : r.hits) {
    auto* p = pb.add_hits();
    p->set_id(h.id);
    p->set_attr1(h.attr1);
    p->set_attr2(h.attr2);
    p->set_attr3(h.attr3);
    p->set_latitude(h.latitude);
    p->set_longitude(h.longitude);
    p->set_text(h.text);
    p->set_score(h.score);
  }
  return pb;
}

// The same copy for stations: id, position, label and power.
mirta_search::ChargingStationBoxResponse to_pb(const ChargingStationBoxResponse& r) {
  mirta_search::ChargingStationBoxResponse pb;
  for (const auto& s : r.stations) {
    auto* p = pb.add_stations();
    p->set_id(s.id);
    p->set_latitude(s.latitude);
    p->set_longitude(s.longitude);
    p->set_label(s.label);
    p->set_power_kw(s.power_kw);
  }
  return pb;
}

// Encoded by protobuf, so the hand-written decoder is timed on protobuf's own wire bytes.
std::string search_request_bytes() {
  mirta_search::SearchLocationsRequest pb;
  pb.set_query("berlin alexanderplatz");
  pb.set_limit(20);
  pb.set_near_latitude(52.52);
  pb.set_near_longitude(13.405);
  pb.set_near_radius_m(5000);
  return pb.SerializeAsString();
}

// The box request is built the same way, with max_results 800.
std::string box_request_bytes() {
  mirta_search::ChargingStationBoxRequest pb;
  pb.set_min_longitude(13.0);
  pb.set_min_latitude(52.3);
  pb.set_max_longitude(13.8);
  pb.set_max_latitude(52.7);
  pb.set_max_results(800);
  return pb.SerializeAsString();
}

// A view over the string's storage, not a copy. It stays valid only while `s` is alive; the
// callers keep `bytes` alive for the whole benchmark.
std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A new string on each iteration keeps allocation and growth in the timed cost. DoNotOptimize on
// the data stops the encode from being dropped. The byte count is computed once with encoded_len
// and multiplied by the iteration count, which gives throughput.
template <class Response>
void encode_ours(benchmark::State& state, const Response& response) {
  for (auto _ : state) {
    std::string out;
    mirta::proto::encode(response, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * mirta::proto::encoded_len(response));
}

// Mirrors encode_ours, with ByteSizeLong as the byte count, so the two throughputs compare the
// same payload sizes.
template <class Pb>
void encode_protobuf(benchmark::State& state, const Pb& message) {
  for (auto _ : state) {
    std::string out;
    message.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * message.ByteSizeLong());
}

// The response is built once, outside the loop, and only the encoding is timed.
void BM_EncodeSearchResponse100_Mirta(benchmark::State& state) {
  encode_ours(state, search_response());
}
void BM_EncodeSearchResponse100_Protobuf(benchmark::State& state) {
  encode_protobuf(state, to_pb(search_response()));
}
void BM_EncodeBoxResponse800_Mirta(benchmark::State& state) { encode_ours(state, box_response()); }
void BM_EncodeBoxResponse800_Protobuf(benchmark::State& state) {
  encode_protobuf(state, to_pb(box_response()));
}

// The request bytes are made once. Each iteration decodes them into a new request.
void BM_DecodeSearchRequest_Mirta(benchmark::State& state) {
  const std::string bytes = search_request_bytes();
  for (auto _ : state) {
    auto request = mirta::proto::decode_search_locations_request(as_bytes(bytes));
    benchmark::DoNotOptimize(request);
  }
}
// A new message each iteration means protobuf also pays for construction. ParseFromString's result
// goes to DoNotOptimize so the parse stays in the timing.
void BM_DecodeSearchRequest_Protobuf(benchmark::State& state) {
  const std::string bytes = search_request_bytes();
  for (auto _ : state) {
    mirta_search::SearchLocationsRequest request;
    benchmark::DoNotOptimize(request.ParseFromString(bytes));
  }
}
void BM_DecodeBoxRequest_Mirta(benchmark::State& state) {
  const std::string bytes = box_request_bytes();
  for (auto _ : state) {
    auto request = mirta::proto::decode_charging_station_box_request(as_bytes(bytes));
    benchmark::DoNotOptimize(request);
  }
}
void BM_DecodeBoxRequest_Protobuf(benchmark::State& state) {
  const std::string bytes = box_request_bytes();
  for (auto _ : state) {
    mirta_search::ChargingStationBoxRequest request;
    benchmark::DoNotOptimize(request.ParseFromString(bytes));
  }
}

// Each message is registered as a hand-written and protobuf pair, so adjacent output lines compare
// directly.
BENCHMARK(BM_EncodeSearchResponse100_Mirta);
BENCHMARK(BM_EncodeSearchResponse100_Protobuf);
BENCHMARK(BM_EncodeBoxResponse800_Mirta);
BENCHMARK(BM_EncodeBoxResponse800_Protobuf);
BENCHMARK(BM_DecodeSearchRequest_Mirta);
BENCHMARK(BM_DecodeSearchRequest_Protobuf);
BENCHMARK(BM_DecodeBoxRequest_Mirta);
BENCHMARK(BM_DecodeBoxRequest_Protobuf);

}  // namespace
