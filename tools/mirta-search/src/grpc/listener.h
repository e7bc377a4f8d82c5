// The listening socket: created, configured and bound here, then accepted from on the
// thread that calls `serve`. Accepted sockets are handed to a callback. Not
// thread-safe: one thread binds and then serves.
#pragma once

#include <sys/socket.h>

#include "grpc/asio.h"

#include <functional>

#include "base/result.h"

namespace mirta::grpc {

class Listener {
 public:
  using OnAccept = std::function<void(int fd)>;

  Listener(asio::io_context& io, OnAccept on_accept);

  // Opens a close-on-exec, non-blocking stream socket with SO_REUSEADDR, bound to
  // `address` and listening with a backlog of 128; the "transport error" chain on failure.
  Result<void> bind(const sockaddr_storage& address);

  // Starts accepting; every accepted descriptor (close-on-exec, non-blocking,
  // TCP_NODELAY) goes to the callback. Failures never stop accepting.
  void start();

 private:
  void wait();
  void accept_ready();

  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  OnAccept on_accept_;
};

}  // namespace mirta::grpc
