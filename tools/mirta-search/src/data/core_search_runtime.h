// Where the core search index lives, resolved from the manifest once at start-up.
// Immutable afterwards; shared read-only by every request.
#pragma once

#include <string>

#include "base/result.h"

namespace mirta {

struct CoreSearchRuntime {
  std::string docs_path;
  std::string text_path;
  std::string lexical_bucket_dir;
};

// Loads the manifest at `manifest_path` and resolves its paths against the manifest's
// directory. Errors: "load search manifest {path}" wrapping the manifest error, or
// "search manifest missing text_file".
Result<CoreSearchRuntime> load_from_manifest(const std::string& manifest_path);

}  // namespace mirta
