// Feeds arbitrary bytes, after the client preface, to one server connection's HTTP/2
// session as a client would send them, in pieces whose size the input picks. Calls run
// inline and every armed deadline fires at the end, so all paths of a call are reached.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "grpc/h2_session.h"
#include "grpc/transport_memory.h"

namespace {

using mirta::grpc::CallJob;
using mirta::grpc::Status;
using mirta::grpc::StatusCode;

// Echo is the only call the fuzz service starts. A first byte of 0xff in any message fails it at
// once. Otherwise the first message's payload is kept, and run either fails when that payload is
// "fail" or echoes it into the response.
class Echo final : public mirta::grpc::UnaryCall {
 public:
  std::optional<Status> on_message(std::span<const std::byte> payload, bool first) override {
    if (!payload.empty() && payload[0] == std::byte{0xff}) {
      // The status text holds a newline and a '%', so the session's encoding of status messages is
      // reached.
      return Status{StatusCode::kInternal, "bad\nmessage%", {}};
    }
    // Only the first message is stored; later messages on the same call are accepted and dropped.
    if (first) request_.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
    return std::nullopt;
  }
  std::optional<Status> run(std::string& out) override {
    if (request_ == "fail") return Status{StatusCode::kInvalidArgument, "fail", {{"x-a", "b"}}};
    out += request_;
    return std::nullopt;
  }

 private:
  std::string request_;
};

class FuzzService final : public mirta::grpc::Service {
 public:
  std::unique_ptr<mirta::grpc::UnaryCall> start_call(std::string_view path) const override {
    // Any other path gets no call from this service.
    if (path == "/e" || path == "/t.S/M") return std::make_unique<Echo>();
    return nullptr;
  }
};

// InlineHost runs nothing itself. It queues jobs and keeps one map entry per stream with an armed
// deadline, so settle and the final loop decide when calls run and when deadlines expire.
class InlineHost final : public mirta::grpc::SessionHost {
 public:
  void run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) override {
    jobs.emplace_back(stream_id, std::move(job));
  }
  void arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds) override {
    // The value is always true and only the key matters; arming the same stream again leaves one
    // entry.
    deadlines[stream_id] = true;
  }
  void disarm_deadline(std::int32_t stream_id) override { deadlines.erase(stream_id); }

  std::vector<std::pair<std::int32_t, std::shared_ptr<CallJob>>> jobs;
  std::map<std::int32_t, bool> deadlines;
};

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void settle(mirta::grpc::H2Session& session, InlineHost& host, std::vector<std::uint8_t>& out) {
  // Half the calls finish before their deadline, half after it.
  for (std::size_t i = 0; i < host.jobs.size(); ++i) {
    // The pair is copied and the size is read again on each pass, so jobs queued while this loop
    // runs are handled in the same settle.
    auto [id, job] = host.jobs[i];
    // Odd positions expire before they run: of 4 queued jobs, those at positions 1 and 3 see their
    // deadline first.
    if (i % 2 == 1) session.deadline_expired(id);
    job->run();
    session.call_finished(id, job);
  }
  host.jobs.clear();
  // The output is thrown away; sending repeats until a call writes nothing or the session refuses.
  do {
    out.clear();
    if (!session.send(out, 65536)) return;
  } while (!out.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the piece size, so an empty input has nothing to run.
  if (size == 0) return 0;
  // Shared by every input of the process; each input still gets a fresh host and session.
  static const FuzzService service;
  static mirta::grpc::TransportMemory memory(mirta::grpc::TransportMemory::machine_limit());
  InlineHost host;
  auto created = mirta::grpc::H2Session::create(service, host, memory.budgets());
  if (!created) return 0;
  auto& session = **created;
  std::vector<std::uint8_t> out;
  // Reads as 1 + (data[0] % 64) * 97, giving sizes from 1 to 6112; data[0] = 3 gives 292.
  const std::size_t piece = 1 + data[0] % 64 * 97;
  ++data;
  --size;
  // The preface goes first, whole; a refused preface skips the loop and leaves only the final
  // settle.
  bool open =
      session.receive({reinterpret_cast<const std::uint8_t*>(kPreface.data()), kPreface.size()});
  for (std::size_t at = 0; open && at < size; at += piece) {
    open = session.receive({data + at, std::min(piece, size - at)});
    settle(session, host, out);
  }
  for (auto it = host.deadlines.begin(); it != host.deadlines.end();) {
    // The iterator is advanced before the call because deadline_expired may disarm the stream,
    // erasing this entry, which would invalidate an iterator still pointing at it.
    const auto id = (it++)->first;
    session.deadline_expired(id);
  }
  // This runs the jobs queued by those expirations and flushes what they sent.
  settle(session, host, out);
  return 0;
}
