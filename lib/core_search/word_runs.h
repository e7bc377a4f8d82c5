// Walks the maximal runs of word characters of a UTF-8 text: the single scan under
// tokenising and gap normalisation. Header-only so the hot loops inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core_search/unicode_text.h"

namespace mirta::core_search {

inline bool is_ascii_word_byte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

// Calls on_run(run, chars) for every maximal run of word characters in text order;
// `run` is a view into `text`, `chars` its number of scalar values.
template <class OnRun>
void for_each_word_run(std::string_view text, OnRun&& on_run) {
  size_t run_start = 0;
  size_t chars = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const auto b = static_cast<uint8_t>(text[pos]);
    bool word;
    if (b < 0x80) {
      word = is_ascii_word_byte(b);
      ++pos;
    } else {
      word = is_word_char(next_scalar(text, pos));
    }
    if (word) {
      if (chars == 0) run_start = start;
      ++chars;
    } else if (chars != 0) {
      on_run(text.substr(run_start, start - run_start), chars);
      chars = 0;
    }
  }
  if (chars != 0) on_run(text.substr(run_start), chars);
}

// Calls on_token(token) for every run of at least 2 characters of an already
// lowercased text.
template <class OnToken>
void for_each_token_of_lowered(std::string_view lowered, OnToken&& on_token) {
  for_each_word_run(lowered, [&](std::string_view run, size_t chars) {
    if (chars >= 2) on_token(run);
  });
}

// For an ASCII text: lowercases its words into `gaps` joined by single spaces (what
// normalize_token_gaps gives for the lowercased text) and calls on_run(run, chars) for
// each word, `run` a view into `gaps`, in one pass. Returns the text's length.
template <class OnRun>
size_t ascii_word_runs_lowered(std::string_view text, std::string& gaps, OnRun&& on_run) {
  gaps.resize(text.size());  // words and one space between each two never exceed the text
  char* out = gaps.data();
  size_t n = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_ascii_word_byte(static_cast<uint8_t>(text[i]))) ++i;
    if (i == text.size()) break;
    if (n != 0) out[n++] = ' ';
    const size_t start = n;
    for (; i < text.size(); ++i) {
      const auto b = static_cast<uint8_t>(text[i]);
      if (!is_ascii_word_byte(b)) break;
      out[n++] = static_cast<char>(b | (static_cast<uint8_t>(b - 'A') < 26 ? 0x20 : 0));
    }
    on_run(std::string_view(out + start, n - start), n - start);
  }
  gaps.resize(n);
  return text.size();
}

// The same for a text beyond ASCII whose characters all lowercase alone, one to one
// (lowercase_full_counting's table case): one pass that lowercases, classes and joins the
// words, where lowercasing first and walking the lowered text would decode every
// character twice. Returns the text's scalar count; nullopt, once it meets a character
// that needs the full mapping (or ill-formed UTF-8), with `gaps` and the calls so far
// to be discarded.
template <class OnRun>
std::optional<size_t> table_word_runs_lowered(std::string_view text, std::string& gaps,
                                              OnRun&& on_run) {
  const char16_t* lower_of = bmp_lower_table();
  const uint64_t* word_bits = bmp_word_bits();
  // A BMP character grows by at most one byte when lowercased (two bytes to three), and
  // one space stands for one separator or more.
  gaps.resize(text.size() + text.size() / 2);
  auto* out = reinterpret_cast<uint8_t*>(gaps.data());
  size_t n = 0;
  size_t run_start = 0;
  size_t run_chars = 0;
  size_t chars = 0;
  const auto end_run = [&] {
    on_run(std::string_view(gaps.data() + run_start, n - run_start), run_chars);
    run_chars = 0;
  };
  for (size_t pos = 0; pos < text.size(); ++chars) {
    const auto b = static_cast<uint8_t>(text[pos]);
    if (b < 0x80) {
      if (!is_ascii_word_byte(b)) {
        ++pos;
        if (run_chars != 0) end_run();
        continue;
      }
      if (run_chars == 0) {
        if (n != 0) out[n++] = ' ';
        run_start = n;
      }
      // The ASCII letters and digits that follow, in a tight loop: most texts are mostly them.
      const size_t from = pos;
      do {
        const auto a = static_cast<uint8_t>(text[pos]);
        out[n++] = static_cast<uint8_t>(a | (static_cast<uint8_t>(a - 'A') < 26 ? 0x20 : 0));
        ++pos;
      } while (pos < text.size() && is_ascii_word_byte(static_cast<uint8_t>(text[pos])));
      run_chars += pos - from;
      chars += pos - from - 1;  // the loop's step counts one
      continue;
    }
    const char32_t lower = next_table_lower(text, pos, lower_of);
    if (lower == 0) return std::nullopt;
    if (((word_bits[lower / 64] >> (lower % 64)) & 1) == 0) {
      if (run_chars != 0) end_run();
      continue;
    }
    if (run_chars++ == 0) {
      if (n != 0) out[n++] = ' ';
      run_start = n;
    }
    n = static_cast<size_t>(put_bmp_utf8(out + n, lower) - out);
  }
  if (run_chars != 0) end_run();
  gaps.resize(n);
  return chars;
}

}  // namespace mirta::core_search
