#include "search/candidates.h"

#include <algorithm>
#include <cmath>

namespace mirta::search {
namespace {

constexpr size_t kRetainedScratch = size_t{1} << 22;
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

bool hit_ranks_before(const RankedHit& a, const RankedHit& b) {
  return ranks_before(a.score, a.doc_number, b.score, b.doc_number);
}

// The merge walk of the two ascending lists: equal values are kept, the cursor on
// the smaller value moves. When `other` is much longer, its cursor moves by galloping
// (doubling steps, then a binary search), which lands where the walk would.
template <class List>
void intersect_into(const std::vector<uint32_t>& candidates, const List& other,
                    std::vector<uint32_t>& out) {
  out.clear();
  const size_t n = other.size();
  if (n / kGallopRatio > candidates.size()) {
    size_t j = 0;
    for (const uint32_t c : candidates) {
      size_t step = 1;
      size_t lo = j;
      while (j + step < n && other[j + step] < c) {
        lo = j + step;
        step *= 2;
      }
      j = lower_bound_at(other, lo, std::min(j + step, n), c);
      if (j == n) break;
      if (other[j] == c) {
        out.push_back(c);
        ++j;
      }
    }
    return;
  }
  // Without branches on the values, which are unpredictable: each step writes the
  // candidate and keeps it only when both are equal, and moves the cursor(s) on the
  // smaller value.
  out.resize(std::min(candidates.size(), n));
  uint32_t* kept = out.data();
  size_t k = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < candidates.size() && j < n) {
    const uint32_t a = candidates[i];
    const uint32_t b = other[j];
    kept[k] = a;
    k += a == b;
    i += a <= b;
    j += b <= a;
  }
  out.resize(k);
}

template <class List>
void intersect_lists(std::span<const List> lists, std::vector<uint32_t>& out) {
  out.clear();
  if (lists.empty()) return;
  std::vector<const List*> order;
  order.reserve(lists.size());
  for (const auto& list : lists) order.push_back(&list);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->size() < b->size(); });
  const List& first = *order.front();
  out.resize(first.size());
  for (size_t i = 0; i < first.size(); ++i) out[i] = first[i];
  thread_local std::vector<uint32_t> scratch;
  for (size_t k = 1; k < order.size() && !out.empty(); ++k) {
    intersect_into(out, *order[k], scratch);
    out.swap(scratch);
  }
  // Kept for the thread's next request, unless a rare huge one grew it.
  if (scratch.capacity() > kRetainedScratch) std::vector<uint32_t>().swap(scratch);
}

}  // namespace

void intersect_postings(std::span<const std::vector<uint32_t>> lists, std::vector<uint32_t>& out) {
  intersect_lists(lists, out);
}

void intersect_postings(std::span<const PostingsView> lists, std::vector<uint32_t>& out) {
  intersect_lists(lists, out);
}

std::vector<uint32_t> intersect_postings(std::span<const std::vector<uint32_t>> lists) {
  std::vector<uint32_t> out;
  intersect_postings(lists, out);
  return out;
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
