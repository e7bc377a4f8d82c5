// Path arithmetic for the files a manifest names: its base directory and the joining
// of manifest values onto it. Paths are raw bytes, never normalised or made absolute.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirta {

// The manifest path without its last component: "dir/m.json" -> "dir", "m.json" -> "",
// "/m.json" -> "/". Trailing separators and "." components are not components.
std::string_view manifest_base_dir(std::string_view manifest_path);

// `value` if it is absolute (or `base` is empty), else `base` + "/" + `value`, with no
// second '/' when `base` already ends with one.
std::string join_manifest_path(std::string_view base, std::string_view value);

}  // namespace mirta
