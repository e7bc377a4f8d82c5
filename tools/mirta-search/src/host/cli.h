// The three resolved settings of the command line and environment, and the parser
// that produces them or the help / usage-error text to end the process with.
// Pure functions over the arguments and an environment snapshot; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace mirta {

struct Cli {
  std::string search_manifest;  // raw bytes, need not be UTF-8
  std::string charger_overlay;  // raw bytes, need not be UTF-8
  std::string listen;           // UTF-8, unparsed
};

// Parsing ended the process's work: print `text` (help to standard output with status 0,
// a usage error to standard error with status 2) and exit with `status`.
struct CliExit {
  int status;
  std::string text;
};

// What the parser reads from the environment, captured once before parsing.
struct CliEnv {
  std::optional<std::string> search_manifest;  // MIRTA_SEARCH_MANIFEST
  std::optional<std::string> charger_overlay;  // MIRTA_SEARCH_CHARGER_OVERLAY
  std::optional<std::string> listen;           // MIRTA_SEARCH_LISTEN
  bool colour = false;                         // style usage errors with terminal colour

  static CliEnv from_process();
};

// Whether usage errors are coloured, from NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM and CI
// (looked up through `getenv`) and whether standard error is a terminal.
bool usage_error_colour(const std::function<const char*(const char*)>& getenv,
                        bool stderr_is_terminal);

// Parses the process arguments (program name first) with environment fallbacks.
std::variant<Cli, CliExit> parse_cli(std::span<char* const> args, const CliEnv& env);

}  // namespace mirta
