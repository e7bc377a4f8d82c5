// The listen address: strict parsing of "a.b.c.d:port" or "[ipv6]:port" (no host names,
// no spaces, port 0..65535) and its standard text form for the log. Pure functions;
// thread-safe.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace mirta {

// The socket address, or nullopt if the text is not one.
std::optional<sockaddr_storage> parse_listen_address(std::string_view text);

// "0.0.0.0:50053" or "[::]:50053" (IPv6 compressed and lower-case).
std::string format_socket_address(const sockaddr_storage& address);

}  // namespace mirta
