#include "json/escape.h"

#include <gtest/gtest.h>

#include <utility>

namespace mirta::json {
namespace {

TEST(Escape, JsonStringLiterals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain ä €", R"("plain ä €")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\x01\x1f\0x", 4), R"("\u0001\u001f\u0000x")"},
      {"\x7f", "\"\x7f\""},  // DEL needs no escape in JSON
      {"end\\", R"("end\\")"},
  };
  for (const auto& [text, literal] : cases) {
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + std::string(literal)) << text;
  }
}

}  // namespace
}  // namespace mirta::json
