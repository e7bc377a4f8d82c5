/*
 * Implements the reader's tokens other than strings: whitespace skipping, literals, numbers, typed
 * reads, skipping whole values and bracket structure. Every fault goes through fail_at, which
 * keeps only the first message and its position; error() later turns that position into a line and
 * column by rescanning from begin_. A number is first scanned into a Number that classes it as
 * unsigned, negative, too big for 64 bits, or float. Each typed read then decides from that kind
 * whether to accept it, convert it, or report an invalid type or value. skip_value and the record
 * helpers share the depth budget in depth_left_ through enter and leave.
 */
#include "json/reader.h"

#include <charconv>
#include <cstring>

#include "json/found.h"

namespace mirta::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number that does not fit a double lies above its range (rather than below):
// the power of ten of its leading significant digit decides.
bool overflows(std::string_view text) {
  // lead ends as the decimal exponent of the first nonzero digit. For "12.5e400" the integer part
  // has two digits, so lead is 1 and the sum is 401, which is overflow. For "0.001e-400" each
  // fraction digit up to the first nonzero one lowers lead, to -3, so the sum is negative and the
  // value is underflow.
  long lead = 0;
  bool found = false;
  // front() needs a non-empty text; the only caller passes scanned number text, which always has
  // at least one digit.
  size_t i = text.front() == '-' ? 1 : 0;
  long int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (found) {
      ++int_digits;
    } else if (text[i] != '0') {
      found = true;
      int_digits = 1;
    }
  }
  if (found) lead = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (!found) {
        --lead;
        if (text[i] != '0') found = true;
      }
    }
  }
  long exponent = 0;
  if (i < text.size()) {  // 'e' or 'E'
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Capping the accumulator keeps it bounded however many exponent digits follow, while
      // staying far beyond any exponent a double can reach.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

std::string integer_text(uint64_t magnitude, bool negative) {
  // Zero never gets a sign, so "-0" is described as integer `0`.
  std::string s = negative && magnitude != 0 ? "-" : "";
  return s + std::to_string(magnitude);
}

// Single precision from double, with values beyond its range becoming infinities.
float narrow(double d) {
  // This constant is halfway between the largest float and 2^128. At or above it, correct rounding
  // gives infinity, so those values are mapped explicitly and static_cast only sees values that
  // round to a finite float.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  if (d >= kRoundsToInfinity) return __builtin_inff();
  if (d <= -kRoundsToInfinity) return -__builtin_inff();
  return static_cast<float>(d);
}

// The result of next_element / next_key for a fault already recorded.
int fault(bool) { return -1; }

}  // namespace

// The line is one plus the count of newlines before error_at_. The column is the byte distance
// from the start of that line, so it counts bytes, not characters. For "[x", a fault reported with
// fail_peek at 'x' points at begin_ + 2, which is column 2.
Error Reader::error() const {
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < error_at_; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return Error(error_ + " at line " + std::to_string(line) + " column " +
               std::to_string(error_at_ - line_start));
}

bool Reader::fail_at(const char* at, std::string message) {
  // Only the first call records anything. Later faults, including those that cascade from the
  // first, keep the original message and position.
  if (!failed_) {
    failed_ = true;
    error_at_ = at;
    error_ = std::move(message);
  }
  return false;
}

bool Reader::fail(std::string message) { return fail_at(p_, std::move(message)); }

bool Reader::fail_peek(std::string message) {
  // Points one past the byte under the cursor, so the column names the offending byte itself; at
  // the end of input it stays at end_.
  return fail_at(p_ < end_ ? p_ + 1 : end_, std::move(message));
}

int Reader::peek() {
  while (p_ < end_) {
    const char c = *p_;
    // Only the four JSON whitespace bytes are skipped. The byte is returned as unsigned, so bytes
    // 0x80 and above never collide with the -1 end marker.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++p_;
  }
  return -1;
}

// Matches the rest of a literal after its first byte was eaten. p_ moves past a mismatching byte
// before fail, so the column lands on that byte.
bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_++ != expected) return fail("expected ident");
  }
  return true;
}

// Precondition: the cursor is on '-' or a digit, as checked by the callers' peek. skipping only
// changes the message for an early end and whether scan_float converts the value.
bool Reader::scan_number(Number& n, bool skipping) {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  // A lone '-' at the end of input is "EOF while parsing a value" for a typed read, but "invalid
  // number" when skipping.
  if (p_ == end_) return fail(skipping ? "invalid number" : "EOF while parsing a value");
  const char first = *p_++;
  uint64_t magnitude = 0;
  bool big = false;
  if (first == '0') {
    // A leading zero must stand alone; "01" is refused and the fault points at the second digit.
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (is_digit(first)) {
    const char* digits = p_ - 1;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    // Nineteen digits always fit in 64 bits; longer runs are checked digit by digit.
    for (const char* d = digits; d < p_; ++d) {
      const auto digit = static_cast<uint64_t>(*d - '0');
      // The test asks whether magnitude * 10 + digit would pass UINT64_MAX. For
      // "18446744073709551616" the last step has 1844674407370955161 > (UINT64_MAX - 6) / 10, so
      // the number is big. With a final 5 instead, it still fits. p_ is already past all the
      // digits when the loop breaks.
      if (p_ - digits > 19 && magnitude > (UINT64_MAX - digit) / 10) {
        big = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
  } else {
    return fail("invalid number");
  }
  // A fraction or exponent hands over to scan_float with the same start, so the sign stays part of
  // the float's text.
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return scan_float(n, start, skipping);
  n.text = std::string_view(start, static_cast<size_t>(p_ - start));
  n.magnitude = magnitude;
  if (big) {
    n.kind = NumberKind::kBigInteger;
  } else if (*start == '-') {
    // -9223372036854775808, with magnitude 2^63, stays kNegative so read(int64_t&) can produce
    // INT64_MIN. Anything larger is kept only as text.
    n.kind = magnitude > (uint64_t{1} << 63) ? NumberKind::kBigInteger : NumberKind::kNegative;
  } else {
    n.kind = NumberKind::kUnsigned;
  }
  return true;
}

bool Reader::scan_float(Number& n, const char* start, bool skipping) {
  if (*p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    // A '.' needs at least one digit after it. For "1." at the end of input, a typed read reports
    // EOF, while a skip reports an invalid number.
    if (p_ == digits) {
      return fail_peek(p_ == end_ && !skipping ? "EOF while parsing a value" : "invalid number");
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    // The exponent needs at least one digit after its optional sign.
    if (p_ == end_) return fail(skipping ? "invalid number" : "EOF while parsing a value");
    if (!is_digit(*p_++)) return fail("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  n.kind = NumberKind::kFloat;
  n.text = std::string_view(start, static_cast<size_t>(p_ - start));
  // When skipping, only the text is kept and no double is computed.
  if (skipping) return true;
  const auto res = std::from_chars(start, p_, n.value);
  // from_chars reports out of range for both overflow and underflow. overflows tells them apart,
  // and an underflow becomes zero with the input's sign, so "-1e-400" reads as -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(n.text)) return fail("number out of range");
    n.value = *start == '-' ? -0.0 : 0.0;
  }
  return true;
}

bool Reader::number_invalid_value(const Number& n, std::string_view expected) {
  // A big integer is shown with its input text, since no 64-bit magnitude holds it. Other integers
  // are rebuilt from their magnitude.
  const std::string found = n.kind == NumberKind::kBigInteger
                                ? std::string(n.text)
                                : integer_text(n.magnitude, n.kind == NumberKind::kNegative);
  return fail("invalid value: integer `" + found + "`, expected " + std::string(expected));
}

bool Reader::number_invalid_type(const Number& n, std::string_view expected) {
  std::string found;
  if (n.kind == NumberKind::kFloat) {
    // A float is described from its parsed value, not its text, so its digits follow
    // describe_float's formatting.
    found = describe_float(n.value);
  } else {
    found = "integer `" +
            (n.kind == NumberKind::kBigInteger
                 ? std::string(n.text)
                 : integer_text(n.magnitude, n.kind == NumberKind::kNegative)) +
            "`";
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::read_number(Number& n, std::string_view expected) {
  const int c = peek();
  // Anything but the start of a number is consumed and reported as the wrong type, naming what was
  // found.
  if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type(expected);
  return scan_number(n, false);
}

template <class T>
bool Reader::read_unsigned(T& out, uint64_t max, std::string_view expected) {
  Number n;
  if (!read_number(n, expected)) return false;
  switch (n.kind) {
    case NumberKind::kFloat:
      return number_invalid_type(n, expected);
    case NumberKind::kUnsigned:
      // The caller's maximum sets the width; for example, 70000 read as u16 is an invalid value.
      if (n.magnitude > max) return number_invalid_value(n, expected);
      out = static_cast<T>(n.magnitude);
      return true;
    case NumberKind::kNegative:
      // A negative number is an invalid value, except -0, which reads as 0.
      if (n.magnitude != 0) return number_invalid_value(n, expected);
      out = 0;
      return true;
    case NumberKind::kBigInteger:
      break;
  }
  return number_invalid_value(n, expected);
}

// Explicit instantiations for the three unsigned widths that the header's read overloads use.
template bool Reader::read_unsigned(uint16_t&, uint64_t, std::string_view);
template bool Reader::read_unsigned(uint32_t&, uint64_t, std::string_view);
template bool Reader::read_unsigned(uint64_t&, uint64_t, std::string_view);

bool Reader::read(int64_t& out) {
  constexpr std::string_view kExpected = "i64";
  Number n;
  if (!read_number(n, kExpected)) return false;
  switch (n.kind) {
    case NumberKind::kFloat:
      return number_invalid_type(n, kExpected);
    case NumberKind::kUnsigned:
      // Positive values above INT64_MAX, up to UINT64_MAX, are invalid values rather than types.
      if (n.magnitude > static_cast<uint64_t>(INT64_MAX)) return number_invalid_value(n, kExpected);
      out = static_cast<int64_t>(n.magnitude);
      return true;
    case NumberKind::kNegative:
      // Two's complement negation of the magnitude; 2^63 becomes INT64_MIN.
      out = static_cast<int64_t>(~n.magnitude + 1);
      return true;
    case NumberKind::kBigInteger:
      break;
  }
  return number_invalid_value(n, kExpected);
}

// Converts a big integer's text with from_chars. Integer text cannot underflow, so only a value
// beyond a double's range fails.
bool Reader::big_integer_value(const Number& n, double& out) {
  const auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
  return res.ec == std::errc() || fail("number out of range");
}

bool Reader::read(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  switch (n.kind) {
    case NumberKind::kFloat:
      out = n.value;
      return true;
    case NumberKind::kUnsigned:
      out = static_cast<double>(n.magnitude);
      return true;
    case NumberKind::kNegative:
      out = -static_cast<double>(n.magnitude);
      return true;
    case NumberKind::kBigInteger:
      break;
  }
  return big_integer_value(n, out);
}

bool Reader::read(float& out) {
  // Integers convert straight to single precision; other numbers are narrowed from
  // the correctly rounded double.
  Number n;
  if (!read_number(n, "f32")) return false;
  // n.value is only set for kFloat; for a big integer, d is overwritten from the text before
  // narrowing.
  double d = n.value;
  switch (n.kind) {
    case NumberKind::kFloat:
      break;
    case NumberKind::kUnsigned:
      // A uint64_t magnitude is always within float's range, so this direct conversion needs no
      // infinity check.
      out = static_cast<float>(n.magnitude);
      return true;
    case NumberKind::kNegative:
      out = -static_cast<float>(n.magnitude);
      return true;
    case NumberKind::kBigInteger:
      // A big integer can exceed float's range even when it fits a double, so it also goes through
      // narrow.
      if (!big_integer_value(n, d)) return false;
      break;
  }
  out = narrow(d);
  return true;
}

bool Reader::read(bool& out) {
  const int c = peek();
  // The first byte decides which literal must follow; "tx" fails inside ident with "expected
  // ident".
  if (c != 't' && c != 'f') return invalid_type("a boolean");
  eat();
  out = c == 't';
  return ident(out ? std::string_view("rue") : std::string_view("alse"));
}

bool Reader::read(std::string& out) { return read_string_value(out, "a string"); }

bool Reader::read_string_value(std::string& out, std::string_view expected) {
  if (peek() != '"') return invalid_type(expected);
  eat();
  std::string_view view;
  if (!parse_string(view)) return false;
  // The text is copied out because the view may point into scratch_, which the next string
  // overwrites.
  out.assign(view);
  return true;
}

// Consumes a scalar so the fault's position is its last byte; containers are reported without
// being consumed. Because fail keeps only the first fault, a malformed literal, number or string
// is reported as that, not as a type mismatch.
bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!scan_number(n, false)) return false;
      // Numbers go through number_invalid_type so that floats are described by describe_float.
      return number_invalid_type(n, expected);
    }
    case '"': {
      eat();
      std::string_view view;
      if (!parse_string(view)) return false;
      found = describe_string(view);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_peek("expected value");
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Walks nested values without recursion. open is a stack of the bracket kinds still open, and top
// is its height. Each open goes through enter(), which fails before depth_left_ reaches zero, so
// top stays below kRecursionLimit. After each scalar or opening bracket, the inner loop closes
// finished containers and consumes the separator before the next value.
bool Reader::skip_value() {
  char open[kRecursionLimit];
  int top = 0;
  for (;;) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!ident("alse")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        Number n;
        if (!scan_number(n, true)) return false;
        break;
      }
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (!enter()) return false;
        open[top++] = static_cast<char>(c);
        opened = true;
        break;
      default:
        return fail_peek("expected value");
    }
    if (top == 0) return true;
    // Close every container that ends here; a fresh one expects its first value.
    bool after_value = !opened;
    char frame = open[top - 1];
    for (;;) {
      c = peek();
      if (c == ',' && after_value) {
        eat();
        break;
      }
      // A closing bracket that matches the innermost frame pops it. The enclosing container has
      // then just seen a complete value.
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        leave();
        if (--top == 0) return true;
        frame = open[top - 1];
        after_value = true;
        continue;
      }
      if (c == -1)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      // After a value, anything other than a comma, the matching closer or the end means a
      // separator is missing.
      if (after_value)
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object, each value is preceded by a string key and a colon, which are skipped here
    // before the loop reads the value.
    if (frame == '{') {
      c = peek();
      if (c == -1) return fail_peek("EOF while parsing an object");
      if (c != '"') return fail_peek("key must be a string");
      eat();
      if (!skip_string() || !object_colon()) return false;
    }
  }
}

bool Reader::enter() {
  // Fails when this open would use up the last unit of depth, so at most kRecursionLimit - 1
  // containers are open at once. The bracket is only eaten on success.
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  eat();
  return true;
}

// first is true before the first element, when no comma is wanted; after that a comma must
// separate elements. It returns 0 without consuming ']', so the caller can leave() and then call
// end_seq. "[1,]" gives "trailing comma"; "[1 2" gives "expected `,` or `]`".
int Reader::next_element(bool& first) {
  int c = peek();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c == -1) {
    return fault(fail_peek("EOF while parsing a list"));
  } else if (!first) {
    return fault(fail_peek("expected `,` or `]`"));
  }
  first = false;
  if (c == ']') return fault(fail_peek("trailing comma"));
  if (c == -1) return fault(fail_peek("EOF while parsing a value"));
  return 1;
}

// The same protocol as next_element, for object keys. The key is decoded by parse_string, which
// records its own fault when it returns false.
int Reader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c == -1) {
    return fault(fail_peek("EOF while parsing an object"));
  } else if (!first) {
    return fault(fail_peek("expected `,` or `}`"));
  }
  first = false;
  if (c == '"') {
    eat();
    return parse_string(key) ? 1 : -1;
  }
  if (c == '}') return fault(fail_peek("trailing comma"));
  if (c == -1) return fault(fail_peek("EOF while parsing a value"));
  return fault(fail_peek("key must be a string"));
}

bool Reader::object_colon() {
  const int c = peek();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c == -1 ? "EOF while parsing an object" : "expected `:`");
}

// A comma at the closing position is "trailing comma" if ']' follows it, otherwise "trailing
// characters". The latter is the case for a fixed-length record array that has too many elements.
bool Reader::end_seq() {
  int c = peek();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    c = peek();
    return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_peek(c == -1 ? "EOF while parsing a list" : "trailing characters");
}

bool Reader::end_map() {
  const int c = peek();
  if (c == '}') {
    eat();
    return true;
  }
  // The comma is reported without being eaten.
  if (c == ',') return fail_peek("trailing comma");
  return fail_peek(c == -1 ? "EOF while parsing an object" : "trailing characters");
}

// Any non-whitespace byte after the top-level value is refused.
bool Reader::end_document() { return peek() == -1 || fail_peek("trailing characters"); }

}  // namespace mirta::json
