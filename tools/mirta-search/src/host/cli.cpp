/*
 * Turns the process arguments and a captured environment into the three settings, or into help or
 * usage-error text with its exit status. parse_cli walks the arguments, looks each one up in the
 * kOptions table, takes its value from "=value" or from the next argument and checks it, then
 * fills unset options from CliEnv in table order, defaults the listen address and lists required
 * options still missing. UsageErrors formats every error the same way with status 2; help has
 * status 0. OptionIndex, kOptions and the environment-pointer arrays in help_text and parse_cli
 * must list the options in the same order.
 */
#include "host/cli.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace mirta {
namespace {

// Shown in usage text when the invoked name cannot be presented.
constexpr std::string_view kCommand = "mirta-search";
constexpr std::string_view kDefaultListen = "0.0.0.0:50053";

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  std::string_view value_name;
  std::string_view env;
  std::string_view help;
  bool path;  // raw bytes, must not be empty; otherwise UTF-8, may be empty
};

// Positions in kOptions, also used to index the parallel arrays of given values and environment
// values.
enum OptionIndex { kManifest = 0, kOverlay = 1, kListen = 2, kOptionCount = 3 };

constexpr std::array<OptionSpec, kOptionCount> kOptions{{
    {"search-manifest", "SEARCH_MANIFEST", "MIRTA_SEARCH_MANIFEST",
     "Path to `core-search-manifest.json`", true},
    {"charger-overlay", "CHARGER_OVERLAY", "MIRTA_SEARCH_CHARGER_OVERLAY",
     "Path to charger overlay JSON records file", true},
    {"listen", "LISTEN", "MIRTA_SEARCH_LISTEN", "Listen address", false},
}};

std::string option_with_value(const OptionSpec& option) {
  return "--" + std::string(option.name) + " <" + std::string(option.value_name) + ">";
}

// Last path component of how we were invoked, if it is presentable text.
std::string program_name(std::span<char* const> args) {
  if (args.empty() || args[0] == nullptr) return std::string(kCommand);
  std::string_view path = args[0];
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return std::string(kCommand);
  return std::string(name);
}

std::string usage_line(const std::string& program) {
  return "Usage: " + program +
         " [OPTIONS] --search-manifest <SEARCH_MANIFEST> --charger-overlay <CHARGER_OVERLAY>";
}

class UsageErrors {
 public:
  UsageErrors(std::string program, bool colour) : program_(std::move(program)), colour_(colour) {}

  // A literal (option or argument) as it appears inside an error text.
  std::string literal(std::string_view text) const {
    // Without colour the literal is left exactly as given; with colour it is wrapped in terminal
    // styling codes.
    if (!colour_) return std::string(text);
    return "\x1b[33m" + std::string(text) + "\x1b[0m";
  }

  CliExit make(const std::string& text) const {
    std::string out = colour_ ? "\x1b[1m\x1b[31merror:\x1b[0m " : "error: ";
    out += text;
    // Every usage error ends with the usage line and a hint to run --help.
    out += "\n\n" + usage_line(program_) + "\n\nFor more information, try '" + literal("--help") +
           "'.\n";
    return CliExit{2, std::move(out)};
  }

  CliExit unexpected(std::string_view argument) const {
    // lossy_utf8 lets an argument that is not UTF-8 still be quoted in the text.
    return make("unexpected argument '" + literal(lossy_utf8(argument)) + "' found");
  }
  CliExit value_required(const OptionSpec& option) const {
    return make("a value is required for '" + literal(option_with_value(option)) +
                "' but none was supplied");
  }
  CliExit repeated(const OptionSpec& option) const {
    return make("the argument '" + literal(option_with_value(option)) +
                "' cannot be used multiple times");
  }
  CliExit invalid_utf8() const {
    return make("invalid UTF-8 was detected in one or more arguments");
  }

 private:
  std::string program_;
  bool colour_;
};

std::string help_text(const std::string& program, const CliEnv& env) {
  const std::array<const std::optional<std::string>*, kOptionCount> values{
      &env.search_manifest, &env.charger_overlay, &env.listen};
  std::string out = usage_line(program) + "\n\nOptions:\n";
  for (int i = 0; i < kOptionCount; ++i) {
    const OptionSpec& option = kOptions[i];
    out += "      " + option_with_value(option) + "\n          " + std::string(option.help);
    // The current environment value is shown, empty when the variable is unset.
    out += " [env: " + std::string(option.env) + "=" + lossy_utf8(values[i]->value_or("")) + "]";
    if (i == kListen) out += " [default: " + std::string(kDefaultListen) + "]";
    out += "\n\n";
  }
  out += "  -h, --help\n          Print help\n";
  return out;
}

const OptionSpec* find_option(std::string_view name, int& index) {
  // On a miss `index` ends at kOptionCount, so callers use it only when a spec is returned.
  for (index = 0; index < kOptionCount; ++index) {
    if (kOptions[index].name == name) return &kOptions[index];
  }
  return nullptr;
}

// An argument that starts another option cannot be the value of the previous one.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// One of our own options (or the "--" separator), as opposed to an unknown one.
bool is_known_option(std::string_view arg) {
  if (arg == "-h" || arg == "--help" || arg == "--") return true;
  if (!arg.starts_with("--")) return false;
  const size_t eq = arg.find('=');
  // For "--name=value" only the part before '=' is looked up.
  const std::string_view name = eq == arg.npos ? arg.substr(2) : arg.substr(2, eq - 2);
  int index;
  return find_option(name, index) != nullptr;
}

std::optional<CliExit> check_value(const OptionSpec& option, std::string_view value,
                                   const UsageErrors& errors) {
  // Path options take raw bytes but reject an empty value as missing; the listen value may be
  // empty but must be UTF-8.
  if (option.path && value.empty()) return errors.value_required(option);
  if (!option.path && !is_valid_utf8(value)) return errors.invalid_utf8();
  return std::nullopt;
}

}  // namespace

CliEnv CliEnv::from_process() {
  const auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  CliEnv env;
  env.search_manifest = read("MIRTA_SEARCH_MANIFEST");
  env.charger_overlay = read("MIRTA_SEARCH_CHARGER_OVERLAY");
  env.listen = read("MIRTA_SEARCH_LISTEN");
  // Colour is decided once from the real environment and whether standard error is a terminal.
  env.colour = usage_error_colour([](const char* name) { return std::getenv(name); },
                                  ::isatty(STDERR_FILENO) == 1);
  return env;
}

bool usage_error_colour(const std::function<const char*(const char*)>& getenv,
                        bool stderr_is_terminal) {
  const auto set = [&](const char* name) { return getenv(name) != nullptr; };
  const auto non_empty = [&](const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0';
  };
  // Order of precedence: non-empty NO_COLOR turns colour off, non-empty CLICOLOR_FORCE turns it
  // on, CLICOLOR=0 turns it off, then a non-terminal is off; a terminal is coloured if TERM is set
  // and not "dumb", or if CLICOLOR or CI is set at all, so TERM=dumb with CI=true is coloured.
  if (non_empty("NO_COLOR")) return false;
  if (non_empty("CLICOLOR_FORCE")) return true;
  const char* clicolor = getenv("CLICOLOR");
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  if (!stderr_is_terminal) return false;
  const char* term = getenv("TERM");
  return (term != nullptr && std::strcmp(term, "dumb") != 0) || set("CLICOLOR") || set("CI");
}

std::variant<Cli, CliExit> parse_cli(std::span<char* const> args, const CliEnv& env) {
  const std::string program = program_name(args);
  const UsageErrors errors(program, env.colour);
  std::array<std::optional<std::string>, kOptionCount> given;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help ends parsing as soon as it is reached; later arguments are never checked.
    if (arg == "-h" || arg == "--help") return CliExit{0, help_text(program, env)};
    // Positional arguments and single-dash forms other than -h are rejected here.
    if (!arg.starts_with("--")) return errors.unexpected(arg);
    const size_t eq = arg.find('=');
    int index;
    const OptionSpec* option =
        find_option(arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2), index);
    if (option == nullptr) return errors.unexpected(arg);
    // A second occurrence is rejected whether it uses "=value" or a separate value.
    if (given[index]) return errors.repeated(*option);

    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      value = args[++i];
    } else if (i + 1 < args.size() && !is_known_option(args[i + 1])) {
      // The unknown argument is the fault to report, not the value it is not.
      return errors.unexpected(args[i + 1]);
    } else {
      return errors.value_required(*option);
    }
    if (auto bad = check_value(*option, value, errors)) return *bad;
    // Stored only after passing check_value, so every entry of `given` has been validated.
    given[index] = std::string(value);
  }

  // Environment fallbacks are validated like command-line values, in option order.
  const std::array<const std::optional<std::string>*, kOptionCount> from_env{
      &env.search_manifest, &env.charger_overlay, &env.listen};
  for (int i = 0; i < kOptionCount; ++i) {
    // A command-line value wins; an environment value is used, and checked, only for options not
    // given.
    if (given[i] || !*from_env[i]) continue;
    if (auto bad = check_value(kOptions[i], **from_env[i], errors)) return *bad;
    given[i] = **from_env[i];
  }
  // The default is applied after the environment, so listen is never reported missing.
  if (!given[kListen]) given[kListen] = std::string(kDefaultListen);

  std::string missing;
  // Both required options are listed together, in table order, when absent.
  for (int i : {kManifest, kOverlay}) {
    if (!given[i]) missing += "\n  " + errors.literal(option_with_value(kOptions[i]));
  }
  if (!missing.empty())
    return errors.make("the following required arguments were not provided:" + missing);

  return Cli{std::move(*given[kManifest]), std::move(*given[kOverlay]), std::move(*given[kListen])};
}

}  // namespace mirta
