// One input document: a JSON Lines record with `id`, `lat`, `lon`, `text` and the
// optional `attr1`, `attr2` (0..255) and `attr3` (0..65535, absent = 65535).
// Parsing is pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "index_format/search_doc_format.h"

namespace mirta::index {

struct InputDocument {
  uint64_t id = 0;
  float latitude = 0;
  float longitude = 0;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  uint16_t attr3 = index_format::kNoAttr3;
  std::string text;
};

// Fills `out` (reusing its text buffer) from one line holding one JSON object. Unknown
// keys are skipped; null stands for an absent optional attribute. The error message is
// the reason alone, e.g. "missing field `text`"; the caller adds the line number.
Result<void> parse_document_line(std::string_view line, InputDocument& out);

// True for a line of JSON whitespace only; such lines hold no document.
bool is_blank_line(std::string_view line);

}  // namespace mirta::index
