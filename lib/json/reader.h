// A pull reader over one JSON text that fills typed values in place and reports the
// first fault as "{message} at line L column C", the position being that of the last
// byte consumed. Not thread-safe; one reader per text, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mirta::json {

// Arrays and objects nest at most kRecursionLimit - 1 deep (skipped values included);
// one more opening bracket is "recursion limit exceeded". Nothing recurses on the stack.
inline constexpr int kRecursionLimit = 128;

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Every operation below returns false once a fault is recorded; the first fault wins.
  // The recorded fault with its position. Only after a false return.
  Error error() const;

  // Skips whitespace and returns the next byte without consuming it, or -1 at the end.
  int peek();
  // Consumes one byte (the one peek returned).
  void eat() { ++p_; }

  // Typed values. Integers refuse fractions and exponents; floats accept integers.
  bool read(uint16_t& out) { return read_unsigned(out, UINT16_MAX, "u16"); }
  bool read(uint32_t& out) { return read_unsigned(out, UINT32_MAX, "u32"); }
  bool read(uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }
  bool read(int64_t& out);
  bool read(double& out);
  bool read(float& out);
  bool read(bool& out);
  bool read(std::string& out);
  // null and an absent key are the same thing for an optional value.
  template <class T>
  bool read(std::optional<T>& out) {
    if (peek() == 'n') {
      eat();
      out.reset();
      return ident("ull");
    }
    return read(out.emplace());
  }

  // A string value as decoded text; anything else is "invalid type ... expected {expected}".
  bool read_string_value(std::string& out, std::string_view expected);
  // Consumes any valid value.
  bool skip_value();

  // Structure, for record readers. `enter` checks the depth and consumes the bracket.
  bool enter();
  void leave() { ++depth_left_; }
  // 1 when a value (or key) follows, 0 at the closing bracket (not consumed), -1 on a fault.
  // A key views the input or internal scratch, valid until the next string is read.
  int next_element(bool& first);
  int next_key(bool& first, std::string_view& key);
  bool object_colon();
  // Consume the closing bracket after the last element or key.
  bool end_seq();
  bool end_map();
  // After the top-level value: only whitespace may follow.
  bool end_document();

  // Consumes the value at the cursor and reports "invalid type: {found}, expected {expected}".
  bool invalid_type(std::string_view expected);
  // Records a fault at the last consumed byte, or including the next byte (peek position).
  bool fail(std::string message);
  bool fail_peek(std::string message);

 private:
  enum class NumberKind { kUnsigned, kNegative, kBigInteger, kFloat };
  struct Number {
    NumberKind kind = NumberKind::kUnsigned;
    uint64_t magnitude = 0;  // kUnsigned, kNegative
    double value = 0;        // kFloat
    std::string_view text;
  };

  template <class T>
  bool read_unsigned(T& out, uint64_t max, std::string_view expected);
  // A number where `expected` is due; other values are reported as the wrong type.
  bool read_number(Number& out, std::string_view expected);
  bool big_integer_value(const Number& n, double& out);
  // Scans a number starting at '-' or a digit; `skipping` keeps the skip conventions.
  bool scan_number(Number& out, bool skipping);
  bool scan_float(Number& out, const char* start, bool skipping);
  bool number_invalid_value(const Number& n, std::string_view expected);
  bool number_invalid_type(const Number& n, std::string_view expected);
  bool ident(std::string_view rest);
  // After the opening quote: the decoded text, viewing the input or scratch_.
  bool parse_string(std::string_view& view);
  bool skip_string();
  bool parse_escape(std::string& out);
  bool hex_escape(uint16_t& out);
  bool fail_at(const char* at, std::string message);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_left_ = kRecursionLimit;
  bool failed_ = false;
  const char* error_at_ = nullptr;
  std::string error_;
  std::string scratch_;
};

}  // namespace mirta::json
