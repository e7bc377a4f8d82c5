// A server with trivial methods under "/mirta.test.Echo/", served through the real
// transport, for the black-box transport tests and the h2load benchmark.
// Usage: grpc_test_server ADDRESS:PORT  (IPv4, or IPv6 in brackets)
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "grpc/runtime.h"
#include "grpc/server.h"
#include "grpc/transport_memory.h"
#include "log/log.h"

namespace {

using mirta::grpc::Status;
using mirta::grpc::StatusCode;
using Payload = std::span<const std::byte>;

std::string text(Payload payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// Keeps the first message; subclasses answer from it.
class KeepFirst : public mirta::grpc::UnaryCall {
 public:
  std::optional<Status> on_message(Payload payload, bool first) override {
    if (first) request_ = text(payload);
    return std::nullopt;
  }

 protected:
  std::string request_;
};

class Echo final : public KeepFirst {
 public:
  std::optional<Status> run(std::string& out) override {
    out += request_;
    return std::nullopt;
  }
};

// Sleeps for the number of milliseconds in the request, then answers "done". Runs on
// its connection's loop, as every call does: the loop's timers and other streams wait
// for it.
class Busy final : public KeepFirst {
 public:
  std::optional<Status> run(std::string& out) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll("0" + request_)));
    out += "done";
    return std::nullopt;
  }
};

// Rejects any message, first or later, that reads "bad", as a decoder would.
class Picky final : public KeepFirst {
 public:
  std::optional<Status> on_message(Payload payload, bool first) override {
    if (text(payload) == "bad") return Status{StatusCode::kInternal, "cannot decode: bad", {}};
    return KeepFirst::on_message(payload, first);
  }
  std::optional<Status> run(std::string& out) override {
    out += "ok:" + request_;
    return std::nullopt;
  }
};

// Ends with INVALID_ARGUMENT, the request as message, and one metadata entry.
class Fail final : public KeepFirst {
 public:
  std::optional<Status> run(std::string&) override {
    return Status{StatusCode::kInvalidArgument, request_, {{"x-test", "yes"}}};
  }
};

// Answers with as many bytes as the request's decimal number says.
class Size final : public KeepFirst {
 public:
  std::optional<Status> run(std::string& out) override {
    out.append(std::stoull("0" + request_), 'x');
    return std::nullopt;
  }
};

class TestService final : public mirta::grpc::Service {
 public:
  std::unique_ptr<mirta::grpc::UnaryCall> start_call(std::string_view path) const override {
    if (path == "/mirta.test.Echo/Echo") return std::make_unique<Echo>();
    if (path == "/mirta.test.Echo/Busy") return std::make_unique<Busy>();
    if (path == "/mirta.test.Echo/Picky") return std::make_unique<Picky>();
    if (path == "/mirta.test.Echo/Fail") return std::make_unique<Fail>();
    if (path == "/mirta.test.Echo/Size") return std::make_unique<Size>();
    return nullptr;
  }
};

bool parse_address(const std::string& text, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const int port = std::atoi(text.c_str() + colon + 1);
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  return inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1;
}

void report(const mirta::Error& error) {
  std::fprintf(stderr, "Error: %s\n", error.message().c_str());
  for (std::size_t i = 1; i < error.chain().size(); ++i) {
    std::fprintf(stderr, "  %zu: %s\n", i - 1, error.chain()[i].c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_storage address;
  if (argc != 2 || !parse_address(argv[1], address)) {
    std::fprintf(stderr, "usage: grpc_test_server ADDRESS:PORT\n");
    return 2;
  }
  mirta::log::setup();
  mirta::grpc::Server server(mirta::grpc::make_runtime(),
                             mirta::grpc::TransportMemory::for_this_process(),
                             std::make_shared<TestService>());
  if (auto bound = server.bind(address); !bound) {
    report(bound.error());
    return 1;
  }
  if (auto served = server.serve(); !served) {
    report(served.error());
    return 1;
  }
  return 0;
}
