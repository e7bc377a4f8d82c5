// Typed records read with a Reader: a record is a JSON object (keys in any order,
// unknown keys skipped, a repeated key refused, required keys checked after the
// closing brace in declared order) or an array of exactly one value per field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "json/huge_pages.h"
#include "json/reader.h"

namespace mirta::json {

template <class Record>
struct Field {
  std::string_view name;
  bool required;
  bool (*read)(Reader&, Record&);
};

template <class T>
bool read_value(Reader& reader, T& out) {
  return reader.read(out);
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class M>
struct MemberOf;

// Keys are short: a plain loop beats a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Value = T;
};
}  // namespace detail

// The field stored in `Member`; optional members are optional keys.
template <auto Member>
constexpr auto field(std::string_view name) {
  using Traits = detail::MemberOf<decltype(Member)>;
  using Record = typename Traits::Record;
  return Field<Record>{
      name, !detail::IsOptional<typename Traits::Value>::value,
      [](Reader& reader, Record& record) { return read_value(reader, record.*Member); }};
}

// Reads one record at the cursor. `name` is the record's description in messages,
// e.g. "struct ChargerOverlayRecord".
template <class Record, std::size_t N>
bool read_record(Reader& reader, Record& record, const std::array<Field<Record>, N>& fields,
                 std::string_view name) {
  static_assert(N <= 64);
  const int c = reader.peek();
  if (c == '{') {
    if (!reader.enter()) return false;
    uint64_t seen = 0;
    bool first = true;
    std::size_t next = 0;  // keys usually come in declared order: try that field first
    for (;;) {
      std::string_view key;
      const int more = reader.next_key(first, key);
      if (more < 0) return false;
      if (more == 0) break;
      std::size_t i = next < N && detail::same_key(fields[next].name, key) ? next : 0;
      while (i < N && !detail::same_key(fields[i].name, key)) ++i;
      if (i == N) {
        if (!reader.object_colon() || !reader.skip_value()) return false;
        continue;
      }
      if (seen & (uint64_t{1} << i)) {
        reader.peek();
        return reader.fail("duplicate field `" + std::string(key) + "`");
      }
      seen |= uint64_t{1} << i;
      if (!reader.object_colon() || !fields[i].read(reader, record)) return false;
      next = i + 1;
    }
    reader.leave();
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !(seen & (uint64_t{1} << i))) {
        return reader.end_map() &&
               reader.fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    return reader.end_map();
  }
  if (c == '[') {
    if (!reader.enter()) return false;
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      const int more = reader.next_element(first);
      if (more < 0) return false;
      if (more == 0) {
        reader.leave();
        return reader.end_seq() &&
               reader.fail("invalid length " + std::to_string(i) + ", expected " +
                           std::string(name) + " with " + std::to_string(N) + " elements");
      }
      if (!fields[i].read(reader, record)) return false;
    }
    reader.leave();
    return reader.end_seq();
  }
  return reader.invalid_type(name);
}

// Reads a JSON array of records at the cursor, appending them in order.
template <class Record, std::size_t N>
bool read_records(Reader& reader, std::vector<Record>& out,
                  const std::array<Field<Record>, N>& fields, std::string_view name,
                  std::size_t capacity_hint = 0) {
  if (reader.peek() != '[') return reader.invalid_type("a sequence");
  if (!reader.enter()) return false;
  if (capacity_hint > out.capacity() - out.size()) {
    out.reserve(out.size() + capacity_hint);
    advise_huge_pages(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(Record));
  }
  bool first = true;
  for (;;) {
    const int more = reader.next_element(first);
    if (more < 0) return false;
    if (more == 0) break;
    if (!read_record(reader, out.emplace_back(), fields, name)) return false;
  }
  reader.leave();
  if (out.capacity() > out.size() + out.size() / 4 + 16) out.shrink_to_fit();  // the hint overshot
  return reader.end_seq();
}

// Parses `text` as exactly one top-level value read by `read(reader, value)`,
// optionally surrounded by whitespace. The error is the reader's message with position.
template <class T, class Read>
Result<T> parse_document(std::string_view text, Read read) {
  Reader reader(text);
  T value{};
  if (!read(reader, value) || !reader.end_document()) return reader.error();
  return value;
}

}  // namespace mirta::json
