#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/utf8.h"
#include "log/filter.h"
#include "log/line_format.h"

namespace mirta::log {
namespace {

constexpr const char* kFilterVariable = "MIRTA_SEARCH_LOG";

struct Settings {
  Filter filter;
  bool colour;
};

// Installed once and never freed: any thread may still log while the process exits.
std::atomic<const Settings*> g_settings{nullptr};

// Held for each whole line so lines from different threads never interleave.
std::mutex g_stdout_mutex;

bool colour_from_env(const char* no_color) {
  return no_color == nullptr || *no_color == '\0' || !is_valid_utf8(no_color);
}

// Best effort: there is nowhere left to report a failure to write to standard error.
void notify_dropped(int errnum) {
  std::string notice = "mirta-search: log line dropped: cannot write to standard output: ";
  notice += os_error_text(errnum);
  notice += '\n';
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
}

void write_line(std::string_view line) {
  std::lock_guard lock(g_stdout_mutex);
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      notify_dropped(errno);
      return;
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void setup() {
  auto* settings = new Settings{Filter::from_env(std::getenv(kFilterVariable)),
                                colour_from_env(std::getenv("NO_COLOR"))};
  const Settings* none = nullptr;
  if (!g_settings.compare_exchange_strong(none, settings, std::memory_order_acq_rel))
    delete settings;
}

bool enabled(Level level, std::string_view target) {
  const Settings* settings = g_settings.load(std::memory_order_acquire);
  return settings != nullptr && settings->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  const Settings* settings = g_settings.load(std::memory_order_acquire);
  if (settings == nullptr || !settings->filter.enabled(level, target)) return;
  thread_local std::string buffer;
  buffer.clear();
  append_line(buffer, wall_clock_now(), level, target, message, fields, settings->colour);
  write_line(buffer);
}

}  // namespace mirta::log
