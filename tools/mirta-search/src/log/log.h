// Process-wide logger: levelled, targeted events written as single lines to standard
// output. `setup` runs once before any event; `emit` may then be called from any thread.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

namespace mirta::log {

enum class Level { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

// Target of the service's own events.
inline constexpr std::string_view kTarget = "mirta_search";

using Field = std::pair<std::string_view, std::string_view>;

// Reads MIRTA_SEARCH_LOG (filter, default "info") and NO_COLOR; installs the logger.
void setup();

// Whether an event of this level and target would be written (cheap; no formatting).
bool enabled(Level level, std::string_view target);

// Writes one event if the filter allows it. Never fails from the caller's view.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void info(std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::kInfo, kTarget, message, fields);
}

}  // namespace mirta::log
