// The bonus part of a query's word bound (WordBound::bonus_key) per combination of word
// facts, remembered: candidates share few combinations (the same words at the same
// places), and working one out costs more than looking it up. Queries of more tokens than
// a key holds are worked out each time. One per request and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_search/word_positions.h"

namespace mirta::search {

class WordBoundMemo {
 public:
  WordBoundMemo(const core_search::WordBound& bound, size_t tokens)
      : bound_(bound),
        tokens_(tokens),
        remembered_(tokens <= kKeyTokens),
        slots_(remembered_ ? kSlots : 0) {}

  // The bonus key of `facts` (one per token); `whole_query`: whether other facts leave the
  // whole query possible.
  int64_t operator()(const core_search::WordFacts* facts, bool whole_query = true) {
    const auto work_out = [&] {
      return whole_query ? bound_.bonus_key(facts) : bound_.bonus_key_without_whole_query(facts);
    };
    if (!remembered_) return work_out();
    uint64_t key = 0;
    for (size_t i = 0; i < tokens_; ++i)
      key = key << 32 | uint32_t{facts[i].exact} << 16 | facts[i].affix;
    // Neighbouring candidates mostly share their facts.
    if (last_ != nullptr && last_->facts == key && last_->whole_query == whole_query)
      return last_->bonus;
    Slot& slot = slots_[((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)) ^ whole_query];
    if (!slot.used || slot.facts != key || slot.whole_query != whole_query)
      slot = {key, work_out(), true, whole_query};
    last_ = &slot;
    return slot.bonus;
  }

 private:
  static constexpr size_t kKeyTokens = 2;
  static constexpr unsigned kSlotBits = 10;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  struct Slot {
    uint64_t facts = 0;
    int64_t bonus = 0;
    bool used = false;
    bool whole_query = true;
  };
  const core_search::WordBound& bound_;
  size_t tokens_;
  bool remembered_;
  std::vector<Slot> slots_;
  const Slot* last_ = nullptr;
};

}  // namespace mirta::search
