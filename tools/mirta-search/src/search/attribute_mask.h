// The documents that one filter of a request admits, as a bitmap, when few do: its attr1
// or attr3 set, from the index's attribute lists (layout in
// index_format/attribute_lists_format.h), or its box, from the spatial index, whichever
// admits fewer. A filtered walk then passes over the others with one bit test, before it
// reads their records or even their sort keys. Only ever a shortcut: without those
// files, or when every filter admits many, it stays inactive and the records decide. The bitmap is
// kept per thread, so a thread holds one active mask at a time (a second one stays
// inactive). A box's bits are cleared when the mask ends; those of attribute lists stay
// until the thread's next mask of other lists, which clears them first, so a filter a
// client repeats is not set again bit by bit (and, held already, is used whatever its size).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/mapped_index_files.h"
#include "index_format/attribute_lists_format.h"
#include "search/search_doc.h"
#include "search/search_filters.h"

namespace mirta::search {

using index_format::kAttributeListsFileName;

// A mask is made only when the allowed values are held by at most one document in this
// many: below, setting and clearing its bits costs more than the record checks it saves.
inline constexpr uint64_t kMaskShare = 16;
// Finding a document of a box in the spatial index costs about as much as this many
// entries of an attribute list: the `most` a caller allows counts list entries.
inline constexpr uint64_t kBoxCost = 16;
// A walk without a mask (its filter admitted too many for one up front) that has refused
// this many documents on their records, and again at each doubling, tries to make one
// that the refusals so far would have paid for: a filter the walk's first candidates
// mostly pass never pays for a mask, and one its words hardly meet (a place name and a
// box far from it) does not read every record, at most about twice the cheaper way.
inline constexpr uint64_t kLateMaskAfter = 256;
// What a walk's record read for a refused candidate costs, in attribute-list entries: at
// 2M documents about 150 ns, against 2.5 ns per box document set (kBoxCost entries, so
// the ratio holds for boxes) and 0.7 ns per list entry (lists get their mask early).
inline constexpr uint64_t kRefusalCost = 1024;
// The coarse slack for a caller that drops every refused candidate up front.
inline constexpr uint64_t kCoarseSlack = 4;

class AttributeMask {
 public:
  AttributeMask() = default;
  AttributeMask(const AttributeMask&) = delete;
  AttributeMask& operator=(const AttributeMask&) = delete;
  ~AttributeMask() { clear(); }

  // Activates the mask for the attr1 set, the attr3 set or the box of `filters`,
  // whichever admits fewest, from the files of `view` built with a docs file of
  // `docs_size` bytes. Stays inactive without such files (an index built before them),
  // with files of other documents or damaged ones, or when each filter is common:
  // admits more than one document in `share` or more than `most` documents (what the
  // mask can save the caller, in list entries). A box whose bound from its larger nodes
  // is above its cap times `coarse_slack` is not collected: a caller that gains much from
  // a mask gives more than 1, and may pay for collecting up to the cap in vain.
  void build(IndexView& view, const SearchFilters& filters, uint64_t docs_size,
             uint64_t most = UINT64_MAX, uint64_t share = kMaskShare, uint64_t coarse_slack = 1);

  bool active() const { return active_; }
  // Documents below this number are decided by the mask.
  uint64_t doc_count() const { return doc_count_; }
  // Whether the filter admits document `doc` (below doc_count()).
  bool has(uint32_t doc) const { return (words_[doc / 64] >> (doc % 64)) & 1; }
  // Whether the mask decides the filters alone (they hold no other filter).
  bool decides_all() const { return decides_all_; }
  // How many documents the mask admits.
  uint64_t admitted() const { return admitted_; }

 private:
  void clear();

  bool active_ = false;
  bool owns_bits_ = false;  // this thread's bitmap is ours until clear()
  bool keep_ = false;       // its bits stay set for the next mask of the same lists
  uint64_t* words_ = nullptr;
  bool decides_all_ = false;
  uint64_t doc_count_ = 0;
  uint64_t admitted_ = 0;
  size_t word_count_ = 0;  // the words of the thread's bitmap this mask may have set
};

// Whether a candidate is passed over unread: as refuses() of search_filters.h, with the
// mask (when given and active) deciding its sets first.
inline bool refuses(const SearchDocFiles& files, const SearchFilters& filters,
                    const AttributeMask* mask, uint32_t doc) {
  if (mask && mask->active() && doc < mask->doc_count()) {
    if (!mask->has(doc)) return true;
    if (mask->decides_all()) return false;
  }
  return refuses(files, filters, doc);
}

// Appends to `out` the candidates of `in` that are not passed over unread (refuses()
// above), in order, until it holds `most`; returns how many of `in` were looked at. The
// records are asked for well ahead of their checks, so a long run of refusals streams
// through the docs file, and no text of a refused candidate is fetched.
size_t keep_qualifying(const SearchDocFiles& files, const SearchFilters& filters,
                       const AttributeMask* mask, std::span<const uint32_t> in,
                       std::vector<uint32_t>& out, size_t most = SIZE_MAX);

// The same for all of `in`, for a scan that checks every candidate: when `mask` is
// inactive and the filters refuse nearly all of the first few thousand, a mask of any
// size (built from `view`, whose docs file `files` reads) takes over for the rest if it
// costs less than their records, which stream at several nanoseconds each.
void keep_qualifying_all(IndexView& view, const SearchDocFiles& files, const SearchFilters& filters,
                         const AttributeMask& mask, std::span<const uint32_t> in,
                         std::vector<uint32_t>& out);

// Keeps the candidates the mask admits, in order (all of them when it is inactive).
void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates);

// The same, and the `stride` positions per candidate in `at` (laid out as the intersection
// writes them) follow their candidate; `at` is left alone when it does not match.
void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates,
                   std::vector<uint32_t>& at, size_t stride);

}  // namespace mirta::search
