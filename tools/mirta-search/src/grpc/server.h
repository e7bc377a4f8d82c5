// The gRPC-over-HTTP/2 server: a runtime of worker threads, one listening socket,
// and one registered service. The main thread accepts and hands each connection to
// the workers' loops in turn; a connection and its calls stay on their loop, held to
// the budgets of the TransportMemory the server was given. Created once at start-up;
// `serve` does not return in normal operation.
#pragma once

#include <sys/socket.h>

#include <memory>

#include "base/result.h"
#include "grpc/service.h"

namespace mirta::grpc {

class Runtime;
class TransportMemory;

class Server {
 public:
  Server(std::shared_ptr<Runtime> runtime, std::shared_ptr<TransportMemory> memory,
         std::shared_ptr<const Service> service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates, configures and binds the listening socket. On failure the error is
  // "transport error" with causes "error creating server listener: {os error}" and "{os error}".
  Result<void> bind(const sockaddr_storage& address);

  // Accepts and serves connections; returns only if the server stops.
  Result<void> serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirta::grpc
