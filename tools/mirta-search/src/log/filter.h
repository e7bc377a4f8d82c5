// The log filter: an ordered set of directives, each an optional target prefix and a
// level threshold (or off). Built once at set-up and then only read, so it may be
// queried from any thread without locking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace mirta::log {

struct Directive {
  std::string target;              // empty: matches every target
  std::optional<Level> threshold;  // nullopt: off
};

class Filter {
 public:
  Filter() = default;  // no directives: enables nothing
  explicit Filter(std::vector<Directive> directives);

  // The filter used when the variable is unset or its value cannot be used.
  static Filter fallback();

  // Parses a comma-separated list of directives; nullopt if any piece is malformed.
  static std::optional<Filter> parse(std::string_view value);

  // Resolves the environment value: unset or not UTF-8 -> fallback, "" -> nothing,
  // malformed -> fallback (silently), otherwise the parsed filter.
  static Filter from_env(const char* value);

  // Whether the most specific directive matching `target` lets `level` through.
  bool enabled(Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;  // longest target first, so the first match wins
  std::optional<Level> most_verbose_;  // quick reject before any prefix test
};

}  // namespace mirta::log
