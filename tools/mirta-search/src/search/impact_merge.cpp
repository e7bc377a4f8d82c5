/*
 * Intersects the walked token's impact list with every other token's list, one key at a time, over
 * the runs of documents under that key. next() takes the key of the walked place, enter() locates
 * each token's run for that key with first_past, and gallop() then moves the cursors by ascending
 * document number until they all agree. Keys fall along each list, so each run is found from where
 * the previous one ended, and a step budget caps the work.
 */
#include "search/impact_merge.h"

#include <algorithm>

namespace mirta::search {

// The Runs point into `tokens`, which must outlive this object; `walked` must be below
// tokens.size().
ImpactIntersection::ImpactIntersection(const TokenDictionary& dict,
                                       std::span<const DictionaryToken> tokens, size_t walked,
                                       size_t steps)
    : dict_(dict), walked_{&tokens[walked]}, steps_left_(steps) {
  for (size_t t = 0; t < tokens.size(); ++t) {
    if (t != walked) others_.push_back({&tokens[t]});
  }
}

Result<int64_t> ImpactIntersection::key_at(const DictionaryToken& token, uint32_t place) const {
  auto info = dict_.doc_info(dict_.impact_at(token, place));
  if (!info) return std::move(info).error();
  return impact_key(doc_info_chars(*info), dict_.impact_repeats_at(token, place), 1);
}

Result<uint32_t> ImpactIntersection::first_past(const DictionaryToken& token, uint32_t from,
                                                int64_t key, bool below) const {
  // Keys fall along the list: doubling steps from `from`, then halving.
  const auto past = [&](uint32_t place) -> Result<bool> {
    auto k = key_at(token, place);
    if (!k) return std::move(k).error();
    return below ? *k < key : *k <= key;
  };
  // Probes fall at from + step - 1 for steps 1, 2, 4 and so on: from 10 in a list of 100 they are
  // 10, 11, 13, 17, 25, 41, 73, then the last place, 99. The bisection then runs between the last
  // failing probe and the first passing one.
  uint32_t lo = from;
  uint32_t hi = token.count;
  for (uint64_t step = 1; lo < token.count; step *= 2) {
    const auto probe = static_cast<uint32_t>(std::min<uint64_t>(from + step - 1, token.count - 1));
    auto p = past(probe);
    if (!p) return std::move(p).error();
    if (*p) {
      hi = probe;
      break;
    }
    lo = probe + 1;
    // When the last place does not pass either, lo is already the count, and the count is
    // returned.
    if (probe == token.count - 1) break;
  }
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    auto p = past(mid);
    if (!p) return std::move(p).error();
    if (*p) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

uint32_t ImpactIntersection::gallop(const DictionaryToken& token, uint32_t from, uint32_t end,
                                    uint32_t doc) const {
  uint32_t lo = from;
  uint32_t hi = end;
  for (uint64_t step = 1; lo < end; step *= 2) {
    const auto probe = static_cast<uint32_t>(std::min<uint64_t>(from + step - 1, end - 1));
    // Documents ascend within a run, so the first probe at or past `doc` bounds the search; when
    // no probe reaches it, the result is `end`.
    if (dict_.impact_at(token, probe) >= doc) {
      hi = probe;
      break;
    }
    lo = probe + 1;
  }
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (dict_.impact_at(token, mid) < doc) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Result<bool> ImpactIntersection::enter(int64_t key, uint32_t from) {
  // Keys only fall as the walk goes on, so each run starts where the last one ended;
  // asked for an earlier place, the runs are looked for from the start.
  if (!entered_ || key >= key_) {
    for (Run& run : others_) run.end = 0;
  }
  entered_ = true;
  key_ = key;
  walked_.begin = walked_.at = from;
  // The walked run spans from `from` to the first place under a lower key.
  auto end = first_past(*walked_.token, from, key, true);
  if (!end) return std::move(end).error();
  walked_.end = *end;
  bool all = true;
  for (Run& run : others_) {
    // Each other run spans from the first place not above the key to the first place below it.
    auto begin = first_past(*run.token, run.end, key, false);
    if (!begin) return std::move(begin).error();
    run.begin = run.at = *begin;
    auto run_end = first_past(*run.token, *begin, key, true);
    if (!run_end) return std::move(run_end).error();
    run.end = *run_end;
    all = all && run.begin < run.end;
  }
  return all;
}

Result<std::optional<uint32_t>> ImpactIntersection::next(uint32_t i) {
  const DictionaryToken& w = *walked_.token;
  while (i < w.count) {
    // Each compared place costs a step; once the steps are spent, none is returned so the caller
    // gives way.
    if (steps_left_ == 0) return std::optional<uint32_t>();
    --steps_left_;
    if (i >= walked_.end || i < walked_.begin) {
      auto key = key_at(w, i);
      if (!key) return std::move(key).error();
      auto any = enter(*key, i);
      if (!any) return std::move(any).error();
      // Some token has nothing under this key, so the whole walked run under it is skipped.
      if (!*any) {
        i = walked_.end;
        continue;
      }
    }
    const uint32_t doc = dict_.impact_at(w, i);
    uint32_t highest = doc;
    bool exhausted = false;
    for (Run& run : others_) {
      // The cursors persist between calls and documents only rise within a run, so each cursor
      // gallops forward from where it stood.
      run.at = gallop(*run.token, run.at, run.end, doc);
      if (run.at == run.end) {
        exhausted = true;
        break;
      }
      highest = std::max(highest, dict_.impact_at(*run.token, run.at));
    }
    if (exhausted) {
      i = walked_.end;  // nothing further under this key is in that run
      continue;
    }
    if (highest == doc) return std::optional<uint32_t>(i);
    // Example: walked docs 3, 7, 9 and another run 5, 9. At 3 the walk moves to 7; at 7 the other
    // run moves to 9 and the walk follows to 9, where both agree. Reaching walked_.end makes the
    // next round enter a new key.
    i = gallop(w, i + 1, walked_.end, highest);
  }
  return std::optional<uint32_t>(w.count);
}

}  // namespace mirta::search
