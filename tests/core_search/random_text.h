// Generated texts for equivalence tests: fragments chosen to hit every branch of
// tokenising (case, separators, one-character words, multi-byte and context-dependent
// lowercasing, numerics, marks and invalid bytes).
#pragma once

#include <random>
#include <string>
#include <vector>

namespace mirta::core_search {

// Every fragment is a whole token or a piece of one, because random_text joins them with nothing
// between. A fragment that is not a complete sequence on its own can therefore run into the bytes
// of the next one. The space entry is listed three times, so a uniform pick lands on it three
// times as often as on any other single fragment.
inline const std::vector<std::string>& text_fragments() {
  // A function-local static is built once and returned by reference. Seeded tests index into it by
  // position, so reordering, adding or removing entries changes every text they generate. Adjacent
  // literals such as "Stra\xC3\x9F" "e" are split because a hex escape would otherwise swallow the
  // following hex-digit letter.
  static const std::vector<std::string> fragments = {"main",
                                                     "Main",
                                                     "MAIN",
                                                     "street",
                                                     "Street",
                                                     "st",
                                                     "a",
                                                     "1",
                                                     "12",
                                                     "10115",
                                                     " ",
                                                     " ",
                                                     " ",
                                                     ",",
                                                     "-",
                                                     ".",
                                                     "'",
                                                     "Berlin",
                                                     "berliner",
                                                     "Stra\xC3\x9F"
                                                     "e",
                                                     "STRA\xE1\xBA\x9E"
                                                     "E",
                                                     "strasse",
                                                     "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                                     "\xCE\xA3",
                                                     "\xC4\xB0stanbul",
                                                     "\xC2\xBD",
                                                     "\xD9\xA1\xD9\xA2",
                                                     "e\xCC\x81",
                                                     "\xE0\xA4\x95\xE0\xA4\xBF",
                                                     "\xC2\xA0",
                                                     "\xFF",
                                                     "\xE2\x82",
                                                     "\xF0\x9F\x98\x80",
                                                     "new",
                                                     "york",
                                                     "New",
                                                     "\xE2\x85\xAB",
                                                     "\xC3\x89glise",
                                                     "\xC3\xA9glise"};
  return fragments;
}

// The fragments that are plain ASCII: texts of these alone take the scorer's ASCII path.
inline const std::vector<std::string>& ascii_text_fragments() {
  // The immediately invoked lambda filters the full list once, keeping its order and any repeats.
  static const std::vector<std::string> fragments = [] {
    std::vector<std::string> out;
    for (const std::string& f : text_fragments()) {
      bool ascii = true;
      // The cast matters: where char is signed, bytes at 0x80 and above would be negative and pass
      // the test.
      for (const char c : f) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) out.push_back(f);
    }
    return out;
  }();
  return fragments;
}

// Up to `max_parts` fragments joined without separators.
inline std::string random_text(std::mt19937& rng, size_t max_parts, bool ascii_only = false) {
  // Either list must be non-empty, or fragments.size() - 1 below would wrap around. Both lists
  // hold entries such as "main".
  const auto& fragments = ascii_only ? ascii_text_fragments() : text_fragments();
  // Both bounds are inclusive, so max_parts 16 gives 17 equally likely counts, and a count of 0
  // yields an empty text.
  std::uniform_int_distribution<size_t> parts(0, max_parts);
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  std::string out;
  // The generator is drawn once for the count, then once per fragment, so the same seed always
  // gives the same text.
  for (size_t n = parts(rng); n > 0; --n) out += fragments[pick(rng)];
  return out;
}

}  // namespace mirta::core_search
