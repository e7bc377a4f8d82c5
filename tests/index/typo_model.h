// For the typo tests: a dictionary of random short words over a few letters (two of them
// two bytes long), so that most words have many neighbours and share prefixes with them.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "../index_format/built_index.h"
#include "search/token_dictionary.h"

namespace mirta::index::testing_model {

// A lowercase word of `shortest` to `longest` characters over a, b, c, ä and ß.
inline std::string dense_word(std::mt19937& rng, int shortest, int longest) {
  static const char* const kLetters[] = {"a", "b", "c", "\xC3\xA4", "\xC3\x9F"};
  std::uniform_int_distribution<int> length(shortest, longest);
  std::uniform_int_distribution<int> letter(0, 4);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += kLetters[letter(rng)];
  return out;
}

struct DenseDictionary {
  std::string bytes;
  search::TokenDictionary dict;
  std::vector<std::string> names;  // the token list, in dictionary order
};

// 300 documents of four such words of 2 to 7 characters, built under `dir`.
inline void build_dense_dictionary(const std::filesystem::path& dir, DenseDictionary& out) {
  std::mt19937 rng(17);
  std::vector<FixtureDoc> docs;
  for (uint64_t id = 1; id <= 300; ++id) {
    std::string text;
    for (int w = 0; w < 4; ++w) text += dense_word(rng, 2, 7) + " ";
    docs.push_back({id, 1.0f, 2.0f, -1, -1, -1, text});
  }
  out.bytes =
      read_file(index_format::build_fixture_index(dir, docs) / search::kTokenDictionaryFileName);
  auto dict = search::TokenDictionary::parse(std::as_bytes(std::span(out.bytes)));
  ASSERT_TRUE(dict) << dict.error().message();
  out.dict = *dict;
  for (uint64_t i = 0; i < out.dict.token_count(); ++i) {
    out.names.push_back(std::string(*out.dict.name(i)));
  }
  ASSERT_GT(out.names.size(), 500u);
}

}  // namespace mirta::index::testing_model
