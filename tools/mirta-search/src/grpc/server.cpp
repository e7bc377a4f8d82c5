/*
 * bind installs a Listener on accept_io whose callback, run on the serve() thread, wraps each
 * accepted descriptor in a socket on the next worker loop and starts a Connection there. serve()
 * raises the descriptor limit, starts accepting and then blocks running accept_io.
 */
#include "grpc/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <optional>

#include "grpc/asio.h"
#include "grpc/connection.h"
#include "grpc/listener.h"
#include "grpc/runtime.h"
#include "grpc/transport_memory.h"

namespace mirta::grpc {

namespace {

// Each connection is a descriptor: allow as many as the system lets this process
// have. Accepting past that still fails, and is logged and paused.
void raise_descriptor_limit() {
  rlimit limit{};
  // Only the soft limit is raised, up to the hard limit; a setrlimit failure is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<TransportMemory> memory;
  std::shared_ptr<const Service> service;
  // Driven by the thread that calls serve(): the accept loop only.
  asio::io_context accept_io{1};
  std::optional<Listener> listener;

  void accept(int fd, int family) {
    std::error_code ec;
    // The socket is bound to the worker loop rather than accept_io, so all of the connection's I/O
    // runs on that loop.
    asio::io_context& loop = runtime->next_loop();
    asio::ip::tcp::socket socket(loop);
    socket.assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    std::make_shared<Connection>(runtime, memory, service, loop, std::move(socket))->start();
  }
};

Server::Server(std::shared_ptr<Runtime> runtime, std::shared_ptr<TransportMemory> memory,
               std::shared_ptr<const Service> service)
    : impl_(std::make_unique<Impl>()) {
  impl_->runtime = std::move(runtime);
  impl_->memory = std::move(memory);
  impl_->service = std::move(service);
}

Server::~Server() = default;

Result<void> Server::bind(const sockaddr_storage& address) {
  const int family = address.ss_family;
  // impl_ is heap-allocated, so this pointer stays valid for the Server's lifetime whatever
  // happens to the Server object's address.
  Impl* impl = impl_.get();
  impl_->listener.emplace(impl_->accept_io,
                          [impl, family](int accepted) { impl->accept(accepted, family); });
  auto bound = impl_->listener->bind(address);
  // A failed bind leaves no listener, so a later serve() answers "server is not bound".
  if (!bound) impl_->listener.reset();
  return bound;
}

Result<void> Server::serve() {
  if (!impl_->listener) return Error("server is not bound");
  raise_descriptor_limit();
  impl_->listener->start();
  // Returns only when accept_io runs out of work or is stopped; every accept path arms another
  // wait.
  impl_->accept_io.run();
  return {};
}

}  // namespace mirta::grpc
