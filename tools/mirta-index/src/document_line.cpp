/*
 * Parses one input line as a single JSON object into an InputDocument. parse_document_line first
 * checks that the whole line is valid UTF-8, which lets the string scanner copy non-ASCII bytes
 * without decoding them. It then runs LineParser, a cursor that reads keys, routes the seven known
 * ones to typed readers with range checks, and skips any other value up to a nesting limit. Errors
 * name the offending character and a 1-based byte column. id, lat, lon and text must appear, and
 * each known key at most once.
 */
#include "document_line.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core_search/unicode_text.h"

namespace mirta::index {
namespace {

// skip_value counts the skipped field value as depth 1; a value deeper than this is refused before
// it is read.
constexpr int kMaxNesting = 64;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Printable ASCII is quoted; anything else is shown as a lowercase hex byte, e.g. a tab as byte
// 0x09.
std::string describe_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
}

// A strict JSON cursor over one line. Positions in messages are 1-based byte columns.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : line_(line) {}

  Result<void> parse(InputDocument& doc);

 private:
  // The order matches kNames, so a key's index there is its Field. The first four are the required
  // fields, and kCount sizes the seen array.
  enum class Field { kId, kLat, kLon, kText, kAttr1, kAttr2, kAttr3, kCount };

  void skip_space() {
    while (pos_ < line_.size() && is_json_space(line_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= line_.size(); }
  char peek() const { return line_[pos_]; }
  std::string column() const { return " at column " + std::to_string(pos_ + 1); }
  Error unexpected() const {
    if (at_end()) return Error("unexpected end of line");
    return Error("unexpected " + describe_char(peek()) + column());
  }
  // Skips white space first, so separators may be surrounded by spaces.
  Result<void> expect(char c) {
    skip_space();
    if (at_end() || peek() != c) return unexpected();
    ++pos_;
    return {};
  }

  Result<void> parse_string(std::string* out);
  Result<void> parse_hex4(uint32_t& out);
  Result<std::string_view> scan_number();
  Result<void> skip_value(int depth);
  Result<void> read_field(Field field, InputDocument& doc);
  Result<uint64_t> read_unsigned(std::string_view key, uint64_t max);
  Result<float> read_coordinate(std::string_view key);

  std::string_view line_;
  size_t pos_ = 0;
  std::string key_;
};

// Reads exactly four hex digits of either case; e.g. 00e9 gives 0xE9. On a bad digit, pos_ stays
// on it so the column names it.
Result<void> LineParser::parse_hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (at_end()) return unexpected();
    const char c = peek();
    uint32_t v;
    if (c >= '0' && c <= '9')
      v = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v = static_cast<uint32_t>(c - 'A' + 10);
    else
      return Error("invalid \\u escape" + column());
    out = out * 16 + v;
  }
  return {};
}

// After the opening quote. The line was checked to be valid UTF-8 beforehand.
Result<void> LineParser::parse_string(std::string* out) {
  // With out null, the string is only checked and skipped, as for unknown keys and values.
  if (out) out->clear();
  for (;;) {
    if (at_end()) return Error("unterminated string");
    const char c = line_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return Error("control character in string" + column());
    // Copies a run of plain bytes in one append. Bytes from 0x80 up pass through unchanged, since
    // the line is valid UTF-8.
    if (c != '\\') {
      const size_t start = pos_;
      while (pos_ < line_.size() && line_[pos_] != '"' && line_[pos_] != '\\' &&
             static_cast<unsigned char>(line_[pos_]) >= 0x20) {
        ++pos_;
      }
      if (out) out->append(line_.substr(start, pos_ - start));
      continue;
    }
    ++pos_;
    if (at_end()) return Error("unterminated string");
    const char e = line_[pos_++];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        // Steps back so the column points at the bad escape letter.
        --pos_;
        return Error("invalid escape" + column());
    }
    if (simple) {
      if (out) out->push_back(simple);
      continue;
    }
    uint32_t cp;
    if (auto r = parse_hex4(cp); !r) return r;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Error("lone surrogate in \\u escape" + column());
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (line_.substr(pos_, 2) != "\\u") return Error("lone surrogate in \\u escape" + column());
      pos_ += 2;
      if (auto r = parse_hex4(low); !r) return r;
      if (low < 0xDC00 || low > 0xDFFF) return Error("lone surrogate in \\u escape" + column());
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) core_search::append_utf8(*out, cp);
  }
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Result<std::string_view> LineParser::scan_number() {
  const size_t start = pos_;
  auto digits = [&] {
    const size_t from = pos_;
    while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9') ++pos_;
    return pos_ - from;
  };
  if (!at_end() && peek() == '-') ++pos_;
  // A leading 0 ends the integer part, so in 01 only 0 is scanned and the 1 is left for the caller
  // to reject.
  if (!at_end() && peek() == '0') {
    ++pos_;
  } else if (digits() == 0) {
    return unexpected();
  }
  if (!at_end() && peek() == '.') {
    ++pos_;
    if (digits() == 0) return unexpected();
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (digits() == 0) return unexpected();
  }
  // Only the text is returned; converting it is left to the readers.
  return line_.substr(start, pos_ - start);
}

Result<void> LineParser::skip_value(int depth) {
  skip_space();
  if (at_end()) return unexpected();
  if (depth > kMaxNesting) return Error("nesting too deep" + column());
  const char c = peek();
  // Strings, containers, numbers and the three literals are all that is accepted, and object
  // members still need string keys and colons.
  if (c == '"') {
    ++pos_;
    return parse_string(nullptr);
  }
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    ++pos_;
    skip_space();
    if (!at_end() && peek() == close) {
      ++pos_;
      return {};
    }
    for (;;) {
      if (c == '{') {
        if (auto r = expect('"'); !r) return r;
        if (auto r = parse_string(nullptr); !r) return r;
        if (auto r = expect(':'); !r) return r;
      }
      if (auto r = skip_value(depth + 1); !r) return r;
      skip_space();
      if (at_end()) return unexpected();
      if (peek() == close) {
        ++pos_;
        return {};
      }
      if (auto r = expect(','); !r) return r;
      skip_space();
    }
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto r = scan_number();
    if (!r) return std::move(r).error();
    return {};
  }
  // Literals match by prefix, so in nullx the x is left to the caller, which rejects it as
  // unexpected.
  for (std::string_view word : {"true", "false", "null"}) {
    if (line_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return {};
    }
  }
  return unexpected();
}

Result<uint64_t> LineParser::read_unsigned(std::string_view key, uint64_t max) {
  const size_t start = pos_;
  auto text = scan_number();
  if (!text) return std::move(text).error();
  uint64_t v = 0;
  // Scanning first enforces the JSON syntax, and from_chars then converts the same span; e.g. 256
  // for attr1 fails as above its maximum of 255.
  const auto [end, ec] = std::from_chars(line_.data() + start, line_.data() + pos_, v);
  // from_chars stops at '.', 'e' and refuses '-', so a fraction or exponent shows as an early end.
  if (ec != std::errc() || end != line_.data() + pos_ || v > max) {
    return Error("`" + std::string(key) + "` must be an integer from 0 to " + std::to_string(max) +
                 ", found " + std::string(*text));
  }
  return v;
}

// Parsed as a double, then narrowed; the value is kept only if it is still finite as a float.
Result<float> LineParser::read_coordinate(std::string_view key) {
  const size_t start = pos_;
  auto text = scan_number();
  if (!text) return std::move(text).error();
  double v = 0;
  const auto [end, ec] = std::from_chars(line_.data() + start, line_.data() + pos_, v);
  const auto f = static_cast<float>(v);
  if (ec != std::errc() || end != line_.data() + pos_ || !std::isfinite(f)) {
    return Error("`" + std::string(key) + "` is out of range: " + std::string(*text));
  }
  return f;
}

Result<void> LineParser::read_field(Field field, InputDocument& doc) {
  skip_space();
  if (at_end()) return unexpected();
  const char c = peek();
  // attr1, attr2 and attr3 accept null, which keeps the defaults that parse set.
  const bool optional = field == Field::kAttr1 || field == Field::kAttr2 || field == Field::kAttr3;
  if (optional && line_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return {};
  }
  const bool want_string = field == Field::kText;
  // The type is judged by the first character alone; the readers then check the full syntax.
  const bool is_number = c == '-' || (c >= '0' && c <= '9');
  if (want_string ? c != '"' : !is_number) {
    return Error("`" + key_ + "` must be " + (want_string ? "a string" : "a number") + column());
  }
  switch (field) {
    case Field::kText:
      ++pos_;
      return parse_string(&doc.text);
    case Field::kId: {
      auto v = read_unsigned(key_, std::numeric_limits<uint64_t>::max());
      if (!v) return std::move(v).error();
      doc.id = *v;
      return {};
    }
    case Field::kLat:
    case Field::kLon: {
      auto v = read_coordinate(key_);
      if (!v) return std::move(v).error();
      (field == Field::kLat ? doc.latitude : doc.longitude) = *v;
      return {};
    }
    case Field::kAttr1:
    case Field::kAttr2: {
      auto v = read_unsigned(key_, 255);
      if (!v) return std::move(v).error();
      (field == Field::kAttr1 ? doc.attr1 : doc.attr2) = static_cast<uint8_t>(*v);
      return {};
    }
    case Field::kAttr3: {
      auto v = read_unsigned(key_, 65535);
      if (!v) return std::move(v).error();
      doc.attr3 = static_cast<uint16_t>(*v);
      return {};
    }
    // kCount is never passed: parse only makes Fields from indexes below the size of kNames.
    case Field::kCount:
      break;
  }
  return {};
}

// Resets the attributes and text so a reused InputDocument keeps nothing from its last line. id,
// lat and lon need no reset, since success requires them.
Result<void> LineParser::parse(InputDocument& doc) {
  static constexpr std::string_view kNames[] = {"id",    "lat",   "lon",  "text",
                                                "attr1", "attr2", "attr3"};
  bool seen[static_cast<size_t>(Field::kCount)] = {};
  doc.attr1 = 0;
  doc.attr2 = 0;
  doc.attr3 = index_format::kNoAttr3;
  doc.text.clear();

  skip_space();
  if (at_end() || peek() != '{')
    return Error("expected a JSON object" + (at_end() ? std::string() : column()));
  ++pos_;
  skip_space();
  bool first = true;
  for (;;) {
    skip_space();
    // A closing brace is allowed only right after the opening one; after a comma a key must
    // follow, so a trailing comma fails.
    if (!at_end() && peek() == '}' && first) {
      ++pos_;
      break;
    }
    if (auto r = expect('"'); !r) return r;
    if (auto r = parse_string(&key_); !r) return r;
    if (auto r = expect(':'); !r) return r;
    size_t f = 0;
    while (f < std::size(kNames) && kNames[f] != key_) ++f;
    if (f == std::size(kNames)) {
      // Unknown keys are not tracked in seen, so they may repeat.
      if (auto r = skip_value(1); !r) return r;
    } else {
      if (seen[f]) return Error("duplicate field `" + key_ + "`");
      seen[f] = true;
      if (auto r = read_field(static_cast<Field>(f), doc); !r) return r;
    }
    first = false;
    skip_space();
    if (at_end()) return unexpected();
    if (peek() == '}') {
      ++pos_;
      break;
    }
    if (auto r = expect(','); !r) return r;
  }
  skip_space();
  // Only JSON white space may follow the object.
  if (!at_end()) return Error("trailing characters" + column());
  // id, lat, lon and text are the first four names, so an empty object fails here as missing id.
  for (size_t f = 0; f < 4; ++f) {
    if (!seen[f]) return Error("missing field `" + std::string(kNames[f]) + "`");
  }
  return {};
}

}  // namespace

// True for an empty line as well; only the four JSON white-space characters count as blank.
bool is_blank_line(std::string_view line) {
  for (char c : line) {
    if (!is_json_space(c)) return false;
  }
  return true;
}

Result<void> parse_document_line(std::string_view line, InputDocument& out) {
  if (!mirta::is_valid_utf8(line)) return Error("line is not valid UTF-8");
  return LineParser(line).parse(out);
}

}  // namespace mirta::index
