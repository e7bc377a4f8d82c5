#include "json/found.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json/escape.h"

namespace mirta::json {
namespace {

// Plain decimal form of the shortest digits that read back as `value`.
std::string plain_decimal(double value) {
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back exactly, for
  // example 1.25e-03.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi accepts the signed exponent, such as "+03" or "-03".
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // `point` is where the decimal point goes inside `digits`.
  const int point = exponent + 1;
  // For example, 1.25e-03 gives digits 125 and point -2, so the result is 0.00125.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // For example, 1.25e+01 gives digits 125 and point 2, so the result is 12.5.
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

void append_code_point_escape(std::string& out, unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out += buf;
}

}  // namespace

std::string describe_float(double value) {
  std::string out = "floating point `";
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    out += plain_decimal(value);
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const std::string_view escape = short_escape(text[i]); !escape.empty()) {
      out += escape;
      continue;
    }
    // NUL has no short escape, so it reaches this branch and is written as \0.
    if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      append_code_point_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 controls U+0080..U+009F.
      append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      // Other bytes, including the rest of UTF-8 sequences, are copied unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace mirta::json
