/*
 * Finds a manifest's base directory and joins manifest values onto it, working on the path bytes
 * alone.
 */
#include "data/manifest_paths.h"

namespace mirta {
namespace {

// Drops trailing '/' and "." components, keeping a root '/' and a leading ".".
std::string_view trim_end(std::string_view path) {
  // Example: "a/b/./" loses '/', then ".", then '/' to give "a/b". "/" stays as the root, and "."
  // has no "/." to drop.
  const size_t root = !path.empty() && path.front() == '/' ? 1 : 0;
  for (;;) {
    if (path.size() > root && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(1);
    } else {
      return path;
    }
  }
}

}  // namespace

std::string_view manifest_base_dir(std::string_view manifest_path) {
  std::string_view path = trim_end(manifest_path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The slash stays in the substring, so "/m.json" yields "/" by the root rule.
  return trim_end(path.substr(0, slash + 1));
}

std::string join_manifest_path(std::string_view base, std::string_view value) {
  if ((!value.empty() && value.front() == '/') || base.empty()) return std::string(value);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += value;
  return out;
}

}  // namespace mirta
