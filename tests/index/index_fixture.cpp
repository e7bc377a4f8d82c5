/*
 * Produces the test documents and their JSON Lines text, plus whole-file read and write helpers
 * and the scratch directory behind ScratchDirTest. Generated documents come from a fixed seed, so
 * calls with the same count return identical documents, which the rebuild-and-compare tests rely
 * on.
 */
#include "index_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "../core_search/random_text.h"
#include "base/utf8.h"
#include "core_search/unicode_text.h"

namespace mirta::index {

std::vector<FixtureDoc> fixture_docs(size_t generated) {
  std::vector<FixtureDoc> docs = {
      {1001, 52.52f, 13.405f, 3, 1, 12,
       "Hauptstra\xC3\x9F"
       "e 12, 10115 Berlin"},
      {1002, 48.8566f, 2.3522f, -1, -1, -1, "12 Rue de Rivoli, Paris, France"},
      {1003, 0, 0, 0, 0, 65535, "berlin BERLIN Berlin berliner"},
      {1004, -33.9f, 151.2f, 255, 255, 0, ""},
      {1005, 37.98f, 23.72f, 1, 2, 3,
       "\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82 \xCE\x95\xCF\x81\xCE\xBC\xCE\xBF\xCF\x8D, "
       "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"},
      {1006, 41.0f, 28.97f, -1, -1, 7, "\xC4\xB0stiklal Caddesi, \xC4\xB0stanbul \"quoted\"\t\\"},
      {1007, 1.5f, -1.5f, -1, -1, -1, "a b c 1 2 3 - ,"},
  };
  // With seed 99 the output repeats; generated ids start above 2^32, attr2 stays -1 and is never
  // written, and attr3 is left out for every third document.
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> coord(-80, 80);
  for (size_t i = 0; i < generated; ++i) {
    FixtureDoc d;
    d.id = 5000000000ull + i;
    d.lat = coord(rng);
    d.lon = coord(rng);
    d.attr1 = static_cast<int>(i % 7);
    d.attr3 = (i % 3 == 0) ? -1 : static_cast<int>(i % 65536);
    d.text = mirta::lossy_utf8(core_search::random_text(rng, 12));
    docs.push_back(std::move(d));
  }
  return docs;
}

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string number(float v) {
  std::ostringstream s;
  // Nine significant digits are enough for any float to read back as the same float.
  s.precision(9);
  s << v;
  return s.str();
}

}  // namespace

std::string to_jsonl(const std::vector<FixtureDoc>& docs) {
  std::string out;
  for (size_t i = 0; i < docs.size(); ++i) {
    const FixtureDoc& d = docs[i];
    out += "{\"id\": " + std::to_string(d.id) + ", \"lat\": " + number(d.lat) +
           ", \"lon\": " + number(d.lon);
    if (d.attr1 >= 0) out += ", \"attr1\": " + std::to_string(d.attr1);
    if (d.attr2 >= 0) out += ", \"attr2\": " + std::to_string(d.attr2);
    if (d.attr3 >= 0) out += ", \"attr3\": " + std::to_string(d.attr3);
    // The third document gains an unknown nested key, which the parser has to skip.
    if (i == 2) out += ", \"source\": {\"kind\": [\"osm\", 1]}";
    out += ", \"text\": " + json_string(d.text) + "}\n";
    // Because of the blank line after the second document, each later document sits on line index
    // plus 2.
    if (i == 1) out += "\n";
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void ScratchDirTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mirta-index-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the mutable string; on failure the test stops
  // before dir_ is set.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
}

void ScratchDirTest::TearDown() { std::filesystem::remove_all(dir_); }

}  // namespace mirta::index
