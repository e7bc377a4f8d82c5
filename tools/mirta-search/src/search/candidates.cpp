#include "search/candidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "search/retained_buffer.h"

namespace mirta::search {
namespace {

// Galloping pays off once the other list is this many times longer.
constexpr size_t kGallopRatio = 8;

// First position in [lo, hi) of `list` whose value is not below `value` (hi when none).
template <class List>
size_t lower_bound_at(const List& list, size_t lo, size_t hi, uint32_t value) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (list[mid] < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// First position from `j` of `list` whose value is not below `value`, by doubling steps
// then a binary search: where a walk from `j` would stop.
template <class List>
size_t gallop_to(const List& list, size_t j, uint32_t value) {
  const size_t n = list.size();
  size_t step = 1;
  size_t lo = j;
  while (j + step < n && list[j + step] < value) {
    lo = j + step;
    step *= 2;
  }
  return lower_bound_at(list, lo, std::min(j + step, n), value);
}

bool hit_ranks_before(const RankedHit& a, const RankedHit& b) {
  return ranks_before(a.score, a.doc_number, b.score, b.doc_number);
}

// What the intersection carries along with each candidate: nothing.
struct NoRows {
  void clear() {}
  void reserve(size_t) {}
  void resize(size_t) {}
  void write(size_t, size_t, size_t) {}
  void push(size_t, size_t) {}
};

// Or where it stands in each list, `stride` positions per candidate: the kept ones get their
// position in the list intersected with in slot `slot` of `out`, the others they had in
// `in`, or (merging the first two lists, `in` null) their index in slot `first_slot`.
struct Rows {
  const std::vector<uint32_t>* in;
  size_t first_slot;
  size_t stride;
  size_t slot;
  std::vector<uint32_t>& out;

  void clear() { out.clear(); }
  void reserve(size_t count) { out.reserve(count * stride); }
  void resize(size_t count) { out.resize(count * stride); }
  // Row `k` of `out` for candidate `i`, placed at `j`.
  void write(size_t k, size_t i, size_t j) {
    uint32_t* to = out.data() + k * stride;
    if (in) {
      const uint32_t* from = in->data() + i * stride;
      for (size_t s = 0; s < stride; ++s) to[s] = from[s];
    } else {
      to[first_slot] = static_cast<uint32_t>(i);
    }
    to[slot] = static_cast<uint32_t>(j);
  }
  void push(size_t i, size_t j) {
    out.resize(out.size() + stride);
    write(out.size() / stride - 1, i, j);
  }
};

// The lists' 4-byte values as stored (little-endian, as is the host).
const std::byte* raw_values(const std::vector<uint32_t>& list) {
  return reinterpret_cast<const std::byte*>(list.data());
}
const std::byte* raw_values(const PostingsView& list) { return list.data(); }

// Whether any of the four values at `a` equals any of the four at `b`.
bool blocks_share_a_value(const std::byte* a, const std::byte* b) {
#if defined(__SSE2__)
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i eq = _mm_cmpeq_epi32(va, vb);
  eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(0, 3, 2, 1))));
  eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(1, 0, 3, 2))));
  eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(2, 1, 0, 3))));
  return _mm_movemask_epi8(eq) != 0;
#else
  uint32_t x[4];
  uint32_t y[4];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  for (const uint32_t v : x) {
    if (v == y[0] || v == y[1] || v == y[2] || v == y[3]) return true;
  }
  return false;
#endif
}

// Blocks compared before judging whether the lists are dense in common values: when more
// than 1/kDenseShare of them share one, comparing blocks costs more than it saves, and
// the next kDenseSteps go one by one.
constexpr size_t kBlocksJudged = 32;
constexpr size_t kDenseShare = 3;
constexpr size_t kDenseSteps = 16384;
// Slots the merge's buffers grow by at least.
constexpr size_t kLeastRoom = 4096;

// The merge walk of the two ascending lists into `out` (and `rows`): equal values are
// kept, the cursor on the smaller value moves (on both when equal). Blocks of four values
// that share none are passed whole: the walk would pass the one whose last value is
// smaller without meeting an equal pair and without the other cursor leaving its block,
// and from there on it goes as from the block's start. So the pairs kept, duplicates
// included, are the walk's. When `other` is much longer, its cursor moves by galloping
// (doubling steps, then a binary search), which lands where the walk would.
template <class Candidates, class List, class Carried = NoRows>
void intersect_into(const Candidates& candidates, const List& other, std::vector<uint32_t>& out,
                    Carried rows = {}) {
  const size_t na = candidates.size();
  const size_t nb = other.size();
  if (nb / kGallopRatio > na) {
    out.clear();
    rows.clear();
    size_t j = 0;
    for (size_t i = 0; i < na; ++i) {
      const uint32_t c = candidates[i];
      j = gallop_to(other, j, c);
      if (j == nb) break;
      if (other[j] == c) {
        out.push_back(c);
        rows.push(i, j);
        ++j;
      }
    }
    return;
  }
  // Every slot up to the last kept is written, so what the buffers held before needs no
  // clearing. They grow as values are kept, not to the most there can be: growing zeroes
  // the new slots, which for lists that share few values costs more than the merge.
  const size_t most = std::min(na, nb);
  uint32_t* kept = out.data();
  size_t k = 0;
  size_t room = 0;  // slots of both buffers sized for this merge
  const auto make_room = [&](size_t count) {
    const size_t need = std::min(most, k + count);
    if (room >= need) return;
    room = std::min(most, std::max({need, 2 * room, kLeastRoom}));
    out.resize(room);
    rows.resize(room);
    kept = out.data();
  };
  size_t i = 0;
  size_t j = 0;
  // Up to `count` steps without branches on the values, which are unpredictable: each
  // writes the candidate and keeps it only when both are equal.
  const auto steps = [&](size_t count) {
    make_room(count);
    // The cursors in registers: they are the chain every step waits on.
    size_t x = i;
    size_t y = j;
    size_t kept_so_far = k;
    for (size_t n = 0; n < count && x < na && y < nb; ++n) {
      const uint32_t a = candidates[x];
      const uint32_t b = other[y];
      kept[kept_so_far] = a;
      rows.write(kept_so_far, x, y);
      kept_so_far += a == b;
      x += a <= b;
      y += b <= a;
    }
    i = x;
    j = y;
    k = kept_so_far;
  };
  const std::byte* pa = raw_values(candidates);
  const std::byte* pb = raw_values(other);
  size_t judged = 0;
  size_t shared = 0;
  while (i + 4 <= na && j + 4 <= nb) {
    if (judged == kBlocksJudged) {
      if (shared * kDenseShare > judged) steps(kDenseSteps);
      judged = 0;
      shared = 0;
      continue;
    }
    ++judged;
    if (!blocks_share_a_value(pa + i * sizeof(uint32_t), pb + j * sizeof(uint32_t))) {
      // No equal pair, so the last values differ.
      if (candidates[i + 3] < other[j + 3]) {
        i += 4;
      } else {
        j += 4;
      }
      continue;
    }
    ++shared;
    // At most seven steps before one cursor leaves its block.
    steps(7);
  }
  while (i < na && j < nb) steps(kDenseSteps);
  out.resize(k);
  rows.resize(k);
}

// Positions of `lists`, shortest first (a stable order).
template <class List>
void shortest_first(std::span<const List> lists, std::vector<size_t>& order) {
  order.resize(lists.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lists[a].size() < lists[b].size(); });
}

// Shortest first; the first two lists are merged where they lie, each later one with the
// values kept so far. With `at`, each kept value's position in every list as well.
template <class List>
void intersect_lists(std::span<const List> lists, std::vector<uint32_t>& out,
                     std::vector<uint32_t>* at) {
  if (lists.empty()) {
    out.clear();
    if (at) at->clear();
    return;
  }
  const size_t stride = lists.size();
  thread_local std::vector<size_t> order;
  shortest_first(lists, order);
  const List& first = lists[order.front()];
  if (order.size() == 1) {
    out.resize(first.size());
    for (size_t i = 0; i < first.size(); ++i) out[i] = first[i];
    if (at) {
      at->resize(first.size());
      for (size_t i = 0; i < first.size(); ++i) (*at)[i] = static_cast<uint32_t>(i);
    }
    return;
  }
  if (at) {
    intersect_into(first, lists[order[1]], out, Rows{nullptr, order[0], stride, order[1], *at});
  } else {
    intersect_into(first, lists[order[1]], out);
  }
  thread_local std::vector<uint32_t> scratch;
  thread_local std::vector<uint32_t> scratch_at;
  for (size_t k = 2; k < order.size() && !out.empty(); ++k) {
    if (at) {
      intersect_into(out, lists[order[k]], scratch, Rows{at, 0, stride, order[k], scratch_at});
      at->swap(scratch_at);
    } else {
      intersect_into(out, lists[order[k]], scratch);
    }
    out.swap(scratch);
  }
  if (at && out.empty()) at->clear();
  // Kept for the thread's next request, unless a rare huge one grew them.
  release_if_grown(scratch);
  release_if_grown(scratch_at);
}

}  // namespace

void intersect_postings(std::span<const std::vector<uint32_t>> lists, std::vector<uint32_t>& out) {
  intersect_lists(lists, out, nullptr);
}

void intersect_postings(std::span<const PostingsView> lists, std::vector<uint32_t>& out) {
  intersect_lists(lists, out, nullptr);
}

void intersect_postings(std::span<const PostingsView> lists, std::vector<uint32_t>& out,
                        std::vector<uint32_t>& at) {
  intersect_lists(lists, out, &at);
}

std::vector<uint32_t> intersect_postings(std::span<const std::vector<uint32_t>> lists) {
  std::vector<uint32_t> out;
  intersect_postings(lists, out);
  return out;
}

size_t lower_bound_in(const PostingsView& list, uint32_t value) {
  return lower_bound_at(list, 0, list.size(), value);
}

size_t gallop_in(const PostingsView& list, size_t from, uint32_t value) {
  if (from >= list.size() || list[from] >= value) return std::min(from, list.size());
  return gallop_to(list, from, value);
}

bool ranks_before(double a_score, uint32_t a_doc, double b_score, uint32_t b_doc) {
  const bool a_nan = std::isnan(a_score);
  const bool b_nan = std::isnan(b_score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a_score != b_score) return a_score > b_score;
  return a_doc < b_doc;
}

bool TopHits::admits(double score, uint32_t doc_number) const {
  if (hits_.size() < limit_) return true;
  if (limit_ == 0) return false;
  const RankedHit& last = hits_.front();
  return ranks_before(score, doc_number, last.score, last.doc_number);
}

void TopHits::add(double score, uint32_t doc_number, const SearchDoc& doc, std::string_view text) {
  if (!admits(score, doc_number)) return;
  if (hits_.size() == limit_) {
    std::pop_heap(hits_.begin(), hits_.end(), hit_ranks_before);
  } else {
    hits_.emplace_back();
  }
  RankedHit& slot = hits_.back();
  slot.score = score;
  slot.doc_number = doc_number;
  slot.doc = doc;
  slot.text.assign(text);  // reuses the evicted hit's capacity
  std::push_heap(hits_.begin(), hits_.end(), hit_ranks_before);
}

std::vector<RankedHit> TopHits::take_sorted() && {
  std::sort_heap(hits_.begin(), hits_.end(), hit_ranks_before);
  return std::move(hits_);
}

}  // namespace mirta::search
