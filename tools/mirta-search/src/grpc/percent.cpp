/*
 * Escapes byte by byte: a newline (0x0A) becomes "%0A", "%" becomes "%25", and other printable
 * ASCII passes unchanged.
 */
#include "grpc/percent.h"

namespace mirta::grpc {

std::string percent_encode_message(std::string_view message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(message.size());
  for (unsigned char c : message) {
    if (c >= 0x20 && c <= 0x7e && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace mirta::grpc
