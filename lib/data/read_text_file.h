// Whole-file reads of UTF-8 text, and the load step shared by the JSON data files:
// read, parse, and wrap either failure in the caller's context. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace mirta {

// The whole file at `path` (raw bytes, used exactly as given). Errors: the operating
// system's text ("No such file or directory (os error 2)", "Is a directory (os error 21)")
// or "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// Reads `path` and parses it with `parse`. Errors: "Failed to read {what}: {path}" or
// "Failed to parse {what}: {path}" (path shown as UTF-8, bad bytes as U+FFFD) over the cause.
template <class T, class Parse>
Result<T> load_json_file(const std::string& path, std::string_view what, Parse parse) {
  Result<std::string> text = read_text_file(path);
  if (!text) {
    return std::move(text).error().context("Failed to read " + std::string(what) + ": " +
                                           lossy_utf8(path));
  }
  Result<T> parsed = parse(std::string_view(*text));
  if (!parsed) {
    return std::move(parsed).error().context("Failed to parse " + std::string(what) + ": " +
                                             lossy_utf8(path));
  }
  return parsed;
}

}  // namespace mirta
