/*
 * Tests parse_cli, which turns argv and a CliEnv of environment values into either a Cli holding
 * the manifest path, overlay path and listen address, or a CliExit with text and status: 2 with an
 * error and usage tail, 0 with help. Table cases cover both value forms, command line over
 * environment, empty values, duplicates, the order of faults and UTF-8 checks; further tests cover
 * the help text, the program name and usage_error_colour's environment rules.
 */
#include "host/cli.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace mirta {
namespace {

// Every usage error ends with this text after its message; the program name in it comes from
// parse's fixed argv[0].
constexpr const char* kUsageTail =
    "\n\nUsage: mirta-search [OPTIONS] --search-manifest <SEARCH_MANIFEST> --charger-overlay "
    "<CHARGER_OVERLAY>"
    "\n\nFor more information, try '--help'.\n";

// argv[0] is a full path so the usage shows only its last component; the pointers into args stay
// valid because args outlives the parse_cli call.
std::variant<Cli, CliExit> parse(std::vector<std::string> args, const CliEnv& env = {}) {
  args.insert(args.begin(), "/opt/bin/mirta-search");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parse_cli(argv, env);
}

CliEnv make_env(std::optional<std::string> manifest, std::optional<std::string> overlay,
                std::optional<std::string> listen = std::nullopt) {
  CliEnv env;
  env.search_manifest = std::move(manifest);
  env.charger_overlay = std::move(overlay);
  env.listen = std::move(listen);
  return env;
}

CliEnv both_paths_in_env() { return make_env("/env/manifest.json", "/env/chargers.json"); }

struct OkCase {
  std::vector<std::string> args;
  CliEnv env;
  Cli expected;
};

class CliOkTest : public testing::TestWithParam<OkCase> {};

TEST_P(CliOkTest, Resolves) {
  const auto result = parse(GetParam().args, GetParam().env);
  // On failure the CliExit text is printed, so an unexpected error shows its message.
  ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<CliExit>(result).text;
  const Cli& cli = std::get<Cli>(result);
  EXPECT_EQ(cli.search_manifest, GetParam().expected.search_manifest);
  EXPECT_EQ(cli.charger_overlay, GetParam().expected.charger_overlay);
  EXPECT_EQ(cli.listen, GetParam().expected.listen);
}

// Each expected Cli lists search_manifest, charger_overlay and listen in that order.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOkTest,
    testing::Values(
        // Environment only; listen falls back to its default.
        OkCase{
            {}, both_paths_in_env(), {"/env/manifest.json", "/env/chargers.json", "0.0.0.0:50053"}},
        // Both value forms; relative paths pass unchanged; "=" inside a value is kept.
        OkCase{{"--search-manifest", "data/core-search-manifest.json", "--charger-overlay=c=1.json",
                "--listen=[::]:1"},
               {},
               {"data/core-search-manifest.json", "c=1.json", "[::]:1"}},
        // The command line wins and the environment's malformed values are never looked at.
        OkCase{{"--search-manifest", "m", "--charger-overlay", "c", "--listen", "1.2.3.4:5"},
               make_env("", "", "\xff"),
               {"m", "c", "1.2.3.4:5"}},
        // An empty listen value is accepted here (it fails later as an address).
        OkCase{
            {"--search-manifest", "m", "--charger-overlay", "c", "--listen="}, {}, {"m", "c", ""}},
        OkCase{{},
               make_env("/env/manifest.json", "/env/chargers.json", ""),
               {"/env/manifest.json", "/env/chargers.json", ""}},
        // Host names are not this parser's business; "-" alone is a value.
        OkCase{{"--search-manifest", "-", "--charger-overlay", "c", "--listen", "localhost:50053"},
               {},
               {"-", "c", "localhost:50053"}},
        // Paths are raw bytes.
        OkCase{{"--search-manifest", "m\xff\xfe.json", "--charger-overlay", "c"},
               {},
               {"m\xff\xfe.json", "c", "0.0.0.0:50053"}}));

struct ErrorCase {
  std::vector<std::string> args;
  CliEnv env;
  std::string message;  // text after "error: "
};

class CliErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CliErrorTest, EndsWithUsageError) {
  const auto result = parse(GetParam().args, GetParam().env);
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  const CliExit& exit = std::get<CliExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.text, "error: " + GetParam().message + kUsageTail);
}

// Both required paths, so error cases built from it fail only on what they add.
const std::vector<std::string> kPaths = {"--search-manifest", "m", "--charger-overlay", "c"};

std::vector<std::string> paths_and(std::vector<std::string> more) {
  std::vector<std::string> args = kPaths;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Faults are reported in argument order. A value option followed by a known option is missing its
// value, while an unknown option, '-x' included, is reported itself. Empty path values and repeats
// fail; invalid UTF-8 fails in listen, from argv or environment, though paths may hold any bytes.
// An unknown argument that is not UTF-8 is shown with U+FFFD in place of the bad byte.
INSTANTIATE_TEST_SUITE_P(
    Table, CliErrorTest,
    testing::Values(
        ErrorCase{{},
                  {},
                  "the following required arguments were not provided:\n  --search-manifest "
                  "<SEARCH_MANIFEST>\n"
                  "  --charger-overlay <CHARGER_OVERLAY>"},
        ErrorCase{{"--search-manifest", "m"},
                  {},
                  "the following required arguments were not provided:\n  --charger-overlay "
                  "<CHARGER_OVERLAY>"},
        ErrorCase{paths_and({"--version"}), {}, "unexpected argument '--version' found"},
        ErrorCase{paths_and({"-V"}), {}, "unexpected argument '-V' found"},
        ErrorCase{paths_and({"stray"}), {}, "unexpected argument 'stray' found"},
        ErrorCase{paths_and({"--"}), {}, "unexpected argument '--' found"},
        ErrorCase{paths_and({"--listenx=1"}), {}, "unexpected argument '--listenx=1' found"},
        ErrorCase{paths_and({"bad\xff"}), {}, "unexpected argument 'bad\xEF\xBF\xBD' found"},
        // The first fault wins, before any later --help.
        ErrorCase{{"--nope", "--help"}, {}, "unexpected argument '--nope' found"},
        ErrorCase{paths_and({"--listen"}),
                  {},
                  "a value is required for '--listen <LISTEN>' but none was supplied"},
        ErrorCase{{"--listen", "--search-manifest", "m"},
                  {},
                  "a value is required for '--listen <LISTEN>' but none was supplied"},
        // An unknown option after a value option is reported itself.
        ErrorCase{{"--listen", "--bogus"}, {}, "unexpected argument '--bogus' found"},
        ErrorCase{{"--search-manifest", "-x"}, {}, "unexpected argument '-x' found"},
        ErrorCase{{"--listen", "--help"},
                  {},
                  "a value is required for '--listen <LISTEN>' but none was supplied"},
        ErrorCase{
            {"--search-manifest", "", "--charger-overlay", "c"},
            {},
            "a value is required for '--search-manifest <SEARCH_MANIFEST>' but none was supplied"},
        ErrorCase{
            {"--search-manifest", "m", "--charger-overlay="},
            {},
            "a value is required for '--charger-overlay <CHARGER_OVERLAY>' but none was supplied"},
        ErrorCase{
            {},
            make_env("", "/env/chargers.json"),
            "a value is required for '--search-manifest <SEARCH_MANIFEST>' but none was supplied"},
        ErrorCase{paths_and({"--listen", "a", "--listen", "a"}),
                  {},
                  "the argument '--listen <LISTEN>' cannot be used multiple times"},
        ErrorCase{
            {"--search-manifest=m", "--search-manifest", "m"},
            {},
            "the argument '--search-manifest <SEARCH_MANIFEST>' cannot be used multiple times"},
        ErrorCase{paths_and({"--listen", "0.0.0.0:\xff"}),
                  {},
                  "invalid UTF-8 was detected in one or more arguments"},
        ErrorCase{{},
                  make_env("/env/manifest.json", "/env/chargers.json", "0.0.0.0:\xc3"),
                  "invalid UTF-8 was detected in one or more arguments"}));

std::string help_for(const std::vector<std::string>& args, const CliEnv& env) {
  const auto result = parse(args, env);
  EXPECT_TRUE(std::holds_alternative<CliExit>(result));
  // Returns an empty string after a failed expectation, so the comparison that follows fails
  // instead of std::get throwing.
  if (!std::holds_alternative<CliExit>(result)) return "";
  EXPECT_EQ(std::get<CliExit>(result).status, 0);
  return std::get<CliExit>(result).text;
}

TEST(CliHelpTest, ShowsOptionsWithCurrentEnvironmentAndDefault) {
  CliEnv env;
  env.search_manifest = "/srv/m.json";
  // -h comes after a complete '--listen x' and before the unknown '--nope', so help wins, unlike
  // the '--nope --help' error case; a missing overlay path does not stop help either.
  const std::string help = help_for({"--listen", "x", "-h", "--nope"}, env);
  // Each option shows its environment variable's current value after '=', empty when unset, and
  // listen shows its default.
  EXPECT_EQ(
      help,
      "Usage: mirta-search [OPTIONS] --search-manifest <SEARCH_MANIFEST> --charger-overlay "
      "<CHARGER_OVERLAY>\n"
      "\n"
      "Options:\n"
      "      --search-manifest <SEARCH_MANIFEST>\n"
      "          Path to `core-search-manifest.json` [env: MIRTA_SEARCH_MANIFEST=/srv/m.json]\n"
      "\n"
      "      --charger-overlay <CHARGER_OVERLAY>\n"
      "          Path to charger overlay JSON records file [env: MIRTA_SEARCH_CHARGER_OVERLAY=]\n"
      "\n"
      "      --listen <LISTEN>\n"
      "          Listen address [env: MIRTA_SEARCH_LISTEN=] [default: 0.0.0.0:50053]\n"
      "\n"
      "  -h, --help\n"
      "          Print help\n");
  // '--help' alone gives the same text as '-h' did.
  EXPECT_EQ(help_for({"--help"}, env), help);
}

TEST(CliHelpTest, ProgramNameIsLastPathComponentWhenUtf8) {
  // The usage name is argv[0]'s last path component; when that is not UTF-8, or argv[0] is empty,
  // the fixed name mirta-search is used.
  const std::pair<std::string, std::string> cases[] = {{"./srv", "Usage: srv "},
                                                       {"srv", "Usage: srv "},
                                                       {"/a/b/x\xff", "Usage: mirta-search "},
                                                       {"", "Usage: mirta-search "}};
  for (auto [argv0, prefix] : cases) {
    std::string help = "--help";
    char* argv[] = {argv0.data(), help.data()};
    // parse_cli is called directly so argv[0] can vary.
    const auto result = parse_cli(argv, CliEnv{});
    ASSERT_TRUE(std::holds_alternative<CliExit>(result));
    EXPECT_TRUE(std::get<CliExit>(result).text.starts_with(prefix)) << argv0;
  }
}

TEST(CliErrorColourTest, StylesErrorWordAndOptionNames) {
  CliEnv env;
  // Colour is switched on through the CliEnv field.
  env.colour = true;
  const auto result = parse(paths_and({"--listen"}), env);
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  const std::string& text = std::get<CliExit>(result).text;
  // ANSI codes: bold and red for 'error:', yellow for the option with its value name, each
  // followed by a reset.
  EXPECT_TRUE(text.starts_with(
      "\x1b[1m\x1b[31merror:\x1b[0m a value is required for '\x1b[33m--listen <LISTEN>\x1b[0m'"))
      << text;
}

TEST(CliErrorColourTest, DecisionOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    bool tty;
    bool colour;
  };
  // The cases fix this order: a non-empty NO_COLOR turns colour off even under CLICOLOR_FORCE;
  // CLICOLOR_FORCE=1 turns it on without a terminal and over CLICOLOR=0; otherwise a terminal is
  // needed, CLICOLOR=0 turns it off, CLICOLOR=1 turns it on, and TERM turns it on unless it is
  // dumb, where a set CI, even empty, still turns it on.
  const Case cases[] = {
      {{}, true, false},  // no TERM, CLICOLOR or CI
      {{{"TERM", "xterm"}}, true, true},
      {{{"TERM", "xterm"}}, false, false},  // not a terminal
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumb"}, {"CI", ""}}, true, true},
      {{{"CLICOLOR", "1"}}, true, true},
      {{{"TERM", "xterm"}, {"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
      {{{"CLICOLOR_FORCE", ""}}, false, false},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, true, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, true},  // empty NO_COLOR does not count
  };
  for (const Case& c : cases) {
    // Looks the name up in the case's map and returns nullptr when absent, so an unset variable
    // differs from one set to the empty string.
    const auto getenv = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(usage_error_colour(getenv, c.tty), c.colour) << described << "tty=" << c.tty;
  }
}

}  // namespace
}  // namespace mirta
