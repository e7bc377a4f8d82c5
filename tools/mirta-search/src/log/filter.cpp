/*
 * Parses a log filter value such as "info,mirta::grpc=debug" into directives and answers whether a
 * level is logged for a target. parse splits on commas and turns each piece into a Directive; the
 * constructor keeps the last directive per target, orders them longest target first and records
 * the most verbose threshold so enabled can reject early. from_env falls back to info for every
 * target when the value is absent, not UTF-8 or malformed.
 */
#include "log/filter.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/utf8.h"

namespace mirta::log {
namespace {

struct LevelName {
  std::string_view name;
  // nullopt means "off": the target matches but nothing is logged.
  std::optional<Level> threshold;
};

constexpr std::array<LevelName, 6> kLevelNames{{
    {"off", std::nullopt},
    {"error", Level::kError},
    {"warn", Level::kWarn},
    {"info", Level::kInfo},
    {"debug", Level::kDebug},
    {"trace", Level::kTrace},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const LevelName* find_level(std::string_view text) {
  for (const LevelName& entry : kLevelNames) {
    if (equals_ignoring_case(text, entry.name)) return &entry;
  }
  return nullptr;
}

// Module paths: letters, digits, '_', '-' and the ':' of "::".
bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':';
  });
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Directive> parse_directive(std::string_view piece) {
  const size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // A bare word is tried as a level first, so "info" sets the default level rather than naming a
    // target.
    if (const LevelName* level = find_level(piece)) return Directive{"", level->threshold};
    // A bare target logs everything for it, as trace.
    if (is_target(piece)) return Directive{std::string(piece), Level::kTrace};
    return std::nullopt;
  }
  const std::string_view target = piece.substr(0, eq);
  const LevelName* level = find_level(piece.substr(eq + 1));
  if (!is_target(target) || level == nullptr) return std::nullopt;
  return Directive{std::string(target), level->threshold};
}

}  // namespace

Filter::Filter(std::vector<Directive> directives) {
  // A later directive for the same target replaces an earlier one.
  for (Directive& d : directives) {
    // Erasing before appending keeps the last directive for each target, in its new position.
    std::erase_if(directives_, [&](const Directive& old) { return old.target == d.target; });
    directives_.push_back(std::move(d));
  }
  // Longest target first, stable among equal lengths, so enabled meets the most specific prefix
  // first.
  std::stable_sort(
      directives_.begin(), directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const Directive& d : directives_) {
    // Levels compare with more verbose as greater; with only "off" directives most_verbose_ stays
    // empty and nothing is enabled.
    if (d.threshold && (!most_verbose_ || *d.threshold > *most_verbose_))
      most_verbose_ = d.threshold;
  }
}

Filter Filter::fallback() { return Filter({Directive{"", Level::kInfo}}); }

std::optional<Filter> Filter::parse(std::string_view value) {
  std::vector<Directive> directives;
  while (true) {
    const size_t comma = value.find(',');
    // Blank pieces are skipped, so "info,,debug" and "info, " are accepted.
    const std::string_view piece = trim(value.substr(0, comma));
    if (!piece.empty()) {
      std::optional<Directive> d = parse_directive(piece);
      // One bad piece rejects the whole value.
      if (!d) return std::nullopt;
      directives.push_back(std::move(*d));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return Filter(std::move(directives));
}

Filter Filter::from_env(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return fallback();
  std::optional<Filter> parsed = parse(value);
  return parsed ? std::move(*parsed) : fallback();
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (!most_verbose_ || level > *most_verbose_) return false;
  for (const Directive& d : directives_) {
    // With "info,mirta::grpc=debug", debug for "mirta::grpc::h2" matches the longer target and is
    // on, while debug for "mirta::host" falls to the empty target, info, and is off.
    if (target.starts_with(d.target)) return d.threshold && level <= *d.threshold;
  }
  return false;
}

}  // namespace mirta::log
