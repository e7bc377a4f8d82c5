// A peer for benchmarks only: the same service on the official gRPC C++ server, so the
// bench can put mirta-search's figures next to it from one run. SearchLocations does
// no work (an empty response); GetChargingStationsInBox does the plain linear scan in
// store order over the same overlay file, loaded by the same loader, and the same
// conversion. --mode picks the synchronous server or the callback API.
//
//   grpc_peer_server --listen 127.0.0.1:PORT --charger-overlay PATH [--mode sync|callback]
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/charger_box.h"
#include "data/charger_label.h"
#include "data/charger_overlay_record.h"
#include "mirta_search.grpc.pb.h"

namespace {

using mirta_search::ChargingStationBoxRequest;
using mirta_search::ChargingStationBoxResponse;
using mirta_search::MirtaSearchService;
using mirta_search::SearchLocationsRequest;
using mirta_search::SearchLocationsResponse;

// Cap on returned stations, used when the request's max_results is not above zero.
constexpr size_t kDefaultMaxResults = 800;

// Two parallel vectors, so index i in positions names the record at index i in records; the box
// scan returns such indices.
struct Stations {
  std::vector<mirta::ChargerOverlayRecord> records;
  std::vector<mirta::ChargerPosition> positions;
};

void fill_box(const Stations& s, const ChargingStationBoxRequest& request,
              ChargingStationBoxResponse& response) {
  // A positive max_results is used as given, and any other value falls back to kDefaultMaxResults;
  // e.g. 25 gives 25 and 0 gives 800.
  const size_t limit =
      request.max_results() > 0 ? static_cast<size_t>(request.max_results()) : kDefaultMaxResults;
  std::vector<size_t> selected;
  // The box is passed as min latitude, max latitude, min longitude, max longitude; the scan writes
  // at most limit matching indices into selected.
  mirta::select_in_box_linear(s.positions,
                              {request.min_latitude(), request.max_latitude(),
                               request.min_longitude(), request.max_longitude()},
                              limit, selected);
  // Sizes the repeated field once, so the add_stations calls below do not grow it step by step.
  response.mutable_stations()->Reserve(static_cast<int>(selected.size()));
  for (size_t i : selected) {
    const mirta::ChargerOverlayRecord& r = s.records[i];
    mirta_search::MapChargingStation* out = response.add_stations();
    out->set_id(r.id);
    out->set_latitude(r.lat);
    out->set_longitude(r.lon);
    out->set_label(mirta::charger_label(r));
    // A record without a power value is sent as 0.0.
    out->set_power_kw(r.power_kw ? static_cast<double>(*r.power_kw) : 0.0);
  }
}

// Blocking-API variant: gRPC runs these handlers on its own threads, and each one fills the
// response before returning the status.
class SyncPeer final : public MirtaSearchService::Service {
 public:
  explicit SyncPeer(const Stations& s) : s_(s) {}
  grpc::Status SearchLocations(grpc::ServerContext*, const SearchLocationsRequest*,
                               SearchLocationsResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status GetChargingStationsInBox(grpc::ServerContext*,
                                        const ChargingStationBoxRequest* request,
                                        ChargingStationBoxResponse* response) override {
    fill_box(s_, *request, *response);
    return grpc::Status::OK;
  }

 private:
  // Borrowed, not owned: the Stations must outlive the server, and main declares stations before
  // the server so the server is destroyed first.
  const Stations& s_;
};

// Callback-API variant: each handler does its work inline, then finishes the default reactor
// before returning it, so no call is left pending.
class CallbackPeer final : public MirtaSearchService::CallbackService {
 public:
  explicit CallbackPeer(const Stations& s) : s_(s) {}
  grpc::ServerUnaryReactor* SearchLocations(grpc::CallbackServerContext* context,
                                            const SearchLocationsRequest*,
                                            SearchLocationsResponse*) override {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
  grpc::ServerUnaryReactor* GetChargingStationsInBox(
      grpc::CallbackServerContext* context, const ChargingStationBoxRequest* request,
      ChargingStationBoxResponse* response) override {
    // The response is filled before Finish, because Finish sends whatever the response holds at
    // that moment.
    fill_box(s_, *request, *response);
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

 private:
  const Stations& s_;
};

// Exit status 2 marks bad arguments, while load and listen failures return 1.
int usage() {
  std::fprintf(
      stderr,
      "usage: grpc_peer_server --listen HOST:PORT --charger-overlay PATH [--mode sync|callback]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen, overlay, mode = "sync";
  // Flags are read as flag/value pairs, and any unknown flag stops with usage.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--listen")) {
      listen = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--charger-overlay")) {
      overlay = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--mode")) {
      mode = argv[i + 1];
    } else {
      return usage();
    }
  }
  // argc counts the program name, so complete pairs make argc odd; a trailing flag with no value,
  // e.g. "prog --listen" (argc 2), is caught here.
  if (argc % 2 == 0 || listen.empty() || overlay.empty() || (mode != "sync" && mode != "callback"))
    return usage();

  // Uses the service's own loader, so both servers hold identical records.
  auto records = mirta::load_charger_overlay_records(overlay);
  if (!records) {
    std::fprintf(stderr, "Error: %s\n", records.error().message().c_str());
    return 1;
  }
  Stations stations{std::move(records).value(), {}};
  // positions is filled in record order, which keeps the index match that fill_box relies on.
  for (const auto& r : stations.records) stations.positions.push_back({r.lat, r.lon});

  // Both peers are built, but only the one picked by --mode is registered.
  SyncPeer sync(stations);
  CallbackPeer callback(stations);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(listen, grpc::InsecureServerCredentials());
  // -1 lifts the send-size cap, so a large box answer is not refused for its size.
  builder.SetMaxSendMessageSize(-1);
  if (mode == "sync") {
    builder.RegisterService(&sync);
  } else {
    builder.RegisterService(&callback);
  }
  // A null server means BuildAndStart failed, for example when the port cannot be bound.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "Error: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  std::printf("grpc peer (%s) listening on %s, %zu charger records\n", mode.c_str(), listen.c_str(),
              stations.records.size());
  // stdout is block-buffered when piped, so flushing lets a waiting parent see the ready line
  // before Wait blocks.
  std::fflush(stdout);
  server->Wait();
}
