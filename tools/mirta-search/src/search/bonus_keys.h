// The bonus part of a query's word bound per combination of word facts, remembered:
// candidates share a few combinations (the same words at the same places), and working
// one out costs more than looking it up. Queries of more tokens than a key holds are
// worked out each time. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_search/word_positions.h"

namespace mirta::search {

class BonusKeys {
 public:
  BonusKeys(const core_search::WordBound& bound, size_t tokens)
      : bound_(bound), cached_(tokens <= kKeyFacts) {
    if (cached_) slots_.assign(kSlots, Slot{});
  }

  int64_t operator()(const core_search::WordFacts* facts, size_t tokens) {
    if (!cached_) return bound_.bonus_key(facts);
    uint64_t key = 0;
    for (size_t i = 0; i < tokens; ++i)
      key = key << 32 | uint32_t{facts[i].exact} << 16 | facts[i].affix;
    // Neighbouring candidates mostly share their facts.
    if (last_ != nullptr && last_->facts == key) return last_->bonus;
    Slot& slot = slots_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (!slot.used || slot.facts != key) slot = Slot{key, bound_.bonus_key(facts), true};
    last_ = &slot;
    return slot.bonus;
  }

 private:
  static constexpr size_t kKeyFacts = 2;
  static constexpr unsigned kSlotBits = 10;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  struct Slot {
    uint64_t facts = 0;
    int64_t bonus = 0;
    bool used = false;
  };
  const core_search::WordBound& bound_;
  bool cached_;
  std::vector<Slot> slots_;
  const Slot* last_ = nullptr;
};

}  // namespace mirta::search
