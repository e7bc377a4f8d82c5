#include "host/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "grpc/runtime.h"
#include "grpc/server.h"
#include "grpc/transport_memory.h"
#include "host/error_report.h"
#include "host/listen_address.h"
#include "log/log.h"

namespace mirta {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A standard descriptor the process was started without would be reused by the next
// socket, and log lines or reports would then go to a client. Park it on /dev/null.
void reserve_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

int fail(const Error& error) {
  write_all(STDERR_FILENO, format_error_report(error));
  return 1;
}

}  // namespace

int run_process(int argc, char** argv, const AssembleFn& assemble) {
  // Writing to a connection or log pipe whose reader has gone must fail, not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  reserve_standard_descriptors();

  std::shared_ptr<grpc::Runtime> runtime = grpc::make_runtime();
  // The budgets and allocator settings every connection shares, made once here.
  std::shared_ptr<grpc::TransportMemory> memory = grpc::TransportMemory::for_this_process();
  log::setup();

  auto parsed =
      parse_cli(std::span<char* const>(argv, static_cast<size_t>(argc)), CliEnv::from_process());
  if (const auto* exit = std::get_if<CliExit>(&parsed)) {
    write_all(exit->status == 0 ? STDOUT_FILENO : STDERR_FILENO, exit->text);
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  auto service = assemble(cli);
  if (!service) return fail(service.error());

  const std::optional<sockaddr_storage> address = parse_listen_address(cli.listen);
  if (!address) return fail(Error("invalid socket address syntax"));
  log::info("mirta-search listening", {{"addr", format_socket_address(*address)}});

  grpc::Server server(std::move(runtime), std::move(memory), std::move(service).value());
  if (auto bound = server.bind(*address); !bound) return fail(bound.error());
  if (auto served = server.serve(); !served) return fail(served.error());
  return 0;
}

}  // namespace mirta
