// The pure steps of a location query between lookup and answer: intersecting the
// posting lists shortest first, and keeping the best hits in their stable order.
// Plain values, no I/O; each object is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/lexical_bucket.h"
#include "search/search_doc.h"

namespace mirta::search {

// Intersects ascending lists into `out`, starting from the shortest (a stable order,
// so equal lengths keep their given order); stops as soon as the result is empty.
// `out` and the scratch buffer keep their capacity across calls.
void intersect_postings(std::span<const std::vector<uint32_t>> lists, std::vector<uint32_t>& out);
std::vector<uint32_t> intersect_postings(std::span<const std::vector<uint32_t>> lists);
// The same over the lists in place in the bucket files.
void intersect_postings(std::span<const PostingsView> lists, std::vector<uint32_t>& out);
// The same, and where each kept value stands in every list: `at[k * lists.size() + i]` is
// the position of out[k] in lists[i]. `at` keeps its capacity across calls too.
void intersect_postings(std::span<const PostingsView> lists, std::vector<uint32_t>& out,
                        std::vector<uint32_t>& at);

// First position in `list` whose value is not below `value` (its size when none is).
size_t lower_bound_in(const PostingsView& list, uint32_t value);
// The same from position `from` on, by doubling steps: cheap when the value lies close.
size_t gallop_in(const PostingsView& list, size_t from, uint32_t value);

// Looks values up in one list where they mostly come ascending, in runs: a value not
// below the last one is searched from the last one's position by doubling steps, a few
// cache lines away; any other by a binary search over the whole list.
class ListCursor {
 public:
  // As lower_bound_in(list, value); `list` is the same on every call.
  size_t lower_bound(const PostingsView& list, uint32_t value) {
    at_ = started_ && value >= last_ ? gallop_in(list, at_, value) : lower_bound_in(list, value);
    last_ = value;
    started_ = true;
    return at_;
  }

 private:
  size_t at_ = 0;
  uint32_t last_ = 0;
  bool started_ = false;
};

// The ranking order: higher score first, then lower document number. A NaN score
// ranks after every number, so the order is total and a NaN cannot upset the sort.
bool ranks_before(double a_score, uint32_t a_doc, double b_score, uint32_t b_doc);

struct RankedHit {
  double score = 0;
  uint32_t doc_number = 0;
  SearchDoc doc;
  std::string text;
};

// The best `limit` hits seen so far. Equivalent to a stable sort of all hits by
// descending score (document order among equals) cut to `limit`.
class TopHits {
 public:
  explicit TopHits(size_t limit) : limit_(limit) { hits_.reserve(limit); }

  // Whether a hit with this score and document number would be kept now.
  bool admits(double score, uint32_t doc_number) const;
  void add(double score, uint32_t doc_number, const SearchDoc& doc, std::string_view text);
  // The kept hits, best first.
  std::vector<RankedHit> take_sorted() &&;

 private:
  size_t limit_;
  std::vector<RankedHit> hits_;  // a heap whose front ranks last
};

}  // namespace mirta::search
