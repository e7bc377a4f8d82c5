/*
 * Parses the listen text into a zero-filled sockaddr_storage and formats such an address back for
 * the log. A leading '[' selects IPv6 with the port after "]:"; otherwise the text up to the first
 * ':' is an IPv4 host. Host text goes through inet_pton, and IPv6 output is compressed by hand.
 */
#include "host/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace mirta {
namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint32_t port = 0;
  for (char c : text) {
    // Digits only, so "+80", " 80" and "" are rejected.
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so "65536" or a long run of digits fails before the value can
    // wrap.
    if (port > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

// Numeric forms only: inet_pton resolves no names and rejects spaces and, for IPv4,
// anything but four decimal octets without leading zeros.
bool parse_host(int family, std::string_view host, void* out) {
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string copy(host);
  return ::inet_pton(family, copy.c_str(), out) == 1;
}

void append_ipv6(std::string& out, const in6_addr& address) {
  const uint8_t* b = address.s6_addr;
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);

  char buf[64];
  const bool v4_mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                         groups[4] == 0 && groups[5] == 0xffff;
  if (v4_mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    out += buf;
    return;
  }
  // The longest run of two or more zero groups (the first on a tie) becomes "::".
  int best_start = -1, best_len = 1;
  // 2001:db8:0:0:1:0:0:1 has two zero runs of length 2; the first wins, giving
  // "2001:db8::1:0:0:1", and best_len starting at 1 leaves single zero groups uncompressed.
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Skips the rest of the run; an all-zero address prints "::" alone.
      i += best_len - 1;
      continue;
    }
    // No separator right after "::", which already ends in a colon.
    if (i > 0 && i != best_start + best_len) out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
}

}  // namespace

std::optional<sockaddr_storage> parse_listen_address(std::string_view text) {
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    // For "[::1]:80" the ']' is at 4, the next character must be ':', and the port starts at 6.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    const auto port = parse_port(text.substr(close + 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (!port || !parse_host(AF_INET6, text.substr(1, close - 1), &v6->sin6_addr))
      return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    return storage;
  }
  const size_t colon = text.find(':');
  // The first colon splits host and port, so an unbracketed IPv6 text such as "::1:80" gets an
  // empty host and fails.
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (!port || !parse_host(AF_INET, text.substr(0, colon), &v4->sin_addr)) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  return storage;
}

std::string format_socket_address(const sockaddr_storage& address) {
  std::string out;
  uint16_t port = 0;
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    out += '[';
    append_ipv6(out, v6->sin6_addr);
    out += ']';
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    const auto* b = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    out += buf;
    port = ntohs(v4->sin_port);
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace mirta
