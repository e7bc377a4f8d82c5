// String tokens of the reader: decoding with escapes, and skipping.
#include <cstring>

#include "json/byte_scan.h"
#include "json/reader.h"

namespace mirta::json {
namespace {

// Returns the value of one hexadecimal digit in either case, or -1 for any other byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks a 1 to 4 byte UTF-8 form by code point range. U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3,
// and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool Reader::hex_escape(uint16_t& out) {
  // With fewer than four bytes left, the cursor jumps to the end so the fault is reported there.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail("EOF while parsing a string");
  }
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p_[i]);
    // After one bad digit, value stays -1, but all four bytes are still consumed before the fault
    // is reported.
    value = d < 0 || value < 0 ? -1 : value * 16 + d;
  }
  p_ += 4;
  if (value < 0) return fail("invalid escape");
  out = static_cast<uint16_t>(value);
  return true;
}

bool Reader::parse_escape(std::string& out) {
  if (p_ == end_) return fail("EOF while parsing a string");
  switch (*p_++) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  uint16_t lead;
  if (!hex_escape(lead)) return false;
  if (lead >= 0xDC00 && lead <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  // A code unit outside the surrogate ranges is emitted directly as its code point.
  if (lead < 0xD800 || lead > 0xDBFF) {
    append_utf8(out, lead);
    return true;
  }
  // A leading surrogate must be followed at once by the escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_++ != expected) return fail("unexpected end of hex escape");
  }
  uint16_t trail;
  if (!hex_escape(trail)) return false;
  if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((static_cast<uint32_t>(lead - 0xD800) << 10) | (trail - 0xDC00)));
  return true;
}

// While no escape has been seen, the result views the input directly. The first escape switches to
// building the decoded text in scratch_: plain runs are appended between escapes. Any stop byte
// that is neither a quote nor a backslash is treated as a control character.
bool Reader::parse_string(std::string_view& view) {
  const char* start = p_;
  bool copied = false;
  for (;;) {
    p_ = find_string_stop(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ == '"') {
      if (copied) {
        scratch_.append(start, p_);
        view = scratch_;
      } else {
        view = std::string_view(start, static_cast<size_t>(p_ - start));
      }
      ++p_;
      return true;
    }
    if (*p_ != '\\') {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // scratch_ is cleared only at the first escape of this string, so a view from an earlier
    // string is overwritten from then on.
    if (!copied) scratch_.clear();
    copied = true;
    scratch_.append(start, p_);
    ++p_;
    if (!parse_escape(scratch_)) return false;
    start = p_;
  }
}

// Validates the same escapes as parse_string without decoding them or touching scratch_. Surrogate
// pairing is not checked here.
bool Reader::skip_string() {
  for (;;) {
    p_ = find_string_stop(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\')
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a string");
    const char c = *p_++;
    if (c == 'u') {
      uint16_t ignored;
      if (!hex_escape(ignored)) return false;
    } else if (std::strchr("\"\\/bfnrt", c) == nullptr || c == '\0') {
      return fail("invalid escape");
    }
  }
}

}  // namespace mirta::json
