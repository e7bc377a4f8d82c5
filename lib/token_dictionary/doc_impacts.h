// The per-document facts of the token dictionary (layout in
// index_format/token_dictionary_format.h), taken from each document's text in document
// order: its character count, how often its most repeated token repeats, its word
// initials, and per class of tokens (their first two characters) the most repeats.
// Holds 12 bytes per document plus an entry per repeated class. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirta::token_dictionary {

class DocImpactRecorder {
 public:
  // Adds the next document: its text as stored in the text file.
  void add(std::string_view text);
  uint64_t size() const { return infos_.size(); }
  const std::vector<uint32_t>& infos() const { return infos_; }
  const std::vector<uint64_t>& initials() const { return initials_; }
  // The most extra occurrences (capped) of any token of document `doc` that begins with
  // the same two characters as `token`.
  uint8_t class_repeats(uint32_t doc, std::string_view token) const;

 private:
  std::vector<uint32_t> infos_;
  std::vector<uint64_t> initials_;
  // (document << 32 | hash of the two leading characters) -> extra occurrences, for the
  // few documents that repeat a token. A hash collision only merges two classes, which
  // keeps the value an upper bound.
  std::unordered_map<uint64_t, uint8_t> class_repeats_;
  std::string lowered_;
  std::vector<std::string_view> tokens_;
};

}  // namespace mirta::token_dictionary
