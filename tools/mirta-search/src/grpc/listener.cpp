/*
 * Opens the listening socket with plain POSIX calls and hands it to an asio acceptor, then accepts
 * without asio. Each readiness wake drains every pending connection with accept4 until EAGAIN, and
 * then waits again. Failures of the wait or the accept pause for kAcceptPause before waiting
 * again, so accepting is never abandoned. bind must succeed before start is called.
 */
#include "grpc/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "log/log.h"

namespace mirta::grpc {

namespace {

constexpr int kBacklog = 128;
constexpr auto kAcceptPause = std::chrono::seconds(1);
constexpr std::string_view kLogTarget = "mirta_search::grpc";

// Builds a three-level chain: the OS text, then "error creating server listener: " plus that text,
// then "transport error" as the outermost context.
Error listener_error(int errnum) {
  const std::string text = os_error_text(errnum);
  return Error(text).context("error creating server listener: " + text).context("transport error");
}

// bind needs the exact length for the family; every family other than AF_INET6 gets the IPv4
// length.
socklen_t address_length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Errors that concern only the one incoming connection.
bool is_connection_error(int errnum) {
  return errnum == ECONNREFUSED || errnum == ECONNABORTED || errnum == ECONNRESET;
}

// The bound, listening descriptor.
Result<int> open_listener(const sockaddr_storage& address) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return listener_error(errno);
  const int on = 1;
  // The three steps run in order and the first failure short-circuits the rest.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), address_length(address)) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    // Saved before close, which may itself change errno.
    const int errnum = errno;
    ::close(fd);
    return listener_error(errnum);
  }
  return fd;
}

}  // namespace

Listener::Listener(asio::io_context& io, OnAccept on_accept)
    : acceptor_(io), pause_(io), on_accept_(std::move(on_accept)) {}

Result<void> Listener::bind(const sockaddr_storage& address) {
  auto fd = open_listener(address);
  if (!fd) return std::move(fd).error();
  std::error_code ec;
  // On success the acceptor owns the descriptor; on failure it is closed here so it does not leak.
  acceptor_.assign(address.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), *fd,
                   ec);
  if (ec) {
    ::close(*fd);
    return listener_error(ec.value());
  }
  return {};
}

void Listener::start() { wait(); }

void Listener::wait() {
  // Waits for readability only; the accepts are done with accept4 in accept_ready so each
  // descriptor gets its flags at creation.
  acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, [this](std::error_code ec) {
    if (ec) {
      // Waiting itself failed: try again after the pause rather than spin.
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](std::error_code) { wait(); });
      return;
    }
    accept_ready();
  });
}

void Listener::accept_ready() {
  for (;;) {
    const int fd =
        ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      on_accept_(fd);
      continue;
    }
    const int errnum = errno;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) break;
    // An interrupt or a failure of one incoming connection moves straight on to the next pending
    // one.
    if (errnum == EINTR || is_connection_error(errnum)) continue;
    // Any other error, such as running out of descriptors, is logged and retried only after the
    // one-second pause instead of spinning.
    log::emit(log::Level::kError, kLogTarget, "accept error: " + os_error_text(errnum));
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this](std::error_code) { wait(); });
    return;
  }
  // The backlog is empty; arm the next wait so accepting goes on.
  wait();
}

}  // namespace mirta::grpc
