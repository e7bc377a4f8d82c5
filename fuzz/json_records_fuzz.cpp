// Fuzzes both typed JSON readers (manifest and charger overlay) on arbitrary text:
// no crash, no sanitizer report, and every refusal carries a position inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "data/charger_overlay_record.h"
#include "data/core_search_manifest.h"
#include "data/read_text_file.h"

namespace {

// "... at line L column C" with L and C inside `text`.
void check_position(std::string_view text, const mirta::Error& error) {
  const std::string& message = error.message();
  unsigned long line = 0, column = 0;
  const size_t at = message.rfind(" at line ");
  if (at == std::string::npos ||
      std::sscanf(message.c_str() + at, " at line %lu column %lu", &line, &column) != 2) {
    std::fprintf(stderr, "no position: %s\n", message.c_str());
    std::abort();
  }
  unsigned long lines = 1, longest = 0, current = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      current = 0;
    } else if (++current > longest) {
      longest = current;
    }
  }
  if (line < 1 || line > lines || column > longest) {
    std::fprintf(stderr, "position outside the input: %s\n", message.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The loaders only parse text that passed the UTF-8 check.
  if (!mirta::is_valid_utf8(text)) return 0;
  if (auto manifest = mirta::parse_core_search_manifest(text); !manifest)
    check_position(text, manifest.error());
  if (auto records = mirta::parse_charger_overlay_records(text); !records)
    check_position(text, records.error());
  return 0;
}
