// Builds the search index of an import by running the mirta-index program, found
// beside this program in an install or a build tree, or on PATH. Blocks until it ends.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace mirta::osm {

// `explicit_path` wins when not empty; otherwise the first existing candidate.
Result<std::string> find_mirta_index(const std::string& explicit_path);

// The command that builds the index of `docs_path` into `index_dir`.
std::vector<std::string> index_command(const std::string& program, const std::string& docs_path,
                                       const std::string& index_dir, const std::string& label);

// Runs the command with this process's standard streams; fails unless it exits 0.
Result<void> run_command(const std::vector<std::string>& argv);

}  // namespace mirta::osm
