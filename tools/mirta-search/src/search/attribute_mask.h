// The documents that one filter of a request admits, as a bitmap, when few do: its attr1
// or attr3 set, from the index's attribute lists (layout in
// index_format/attribute_lists_format.h), or its box, from the spatial index, whichever
// admits fewer. A filtered walk then passes over the others with one bit test, before it
// reads their records or even their sort keys. Only ever a shortcut: without those
// files, or when every filter admits many, it stays inactive and the records decide. The bitmap is
// kept per thread and cleared when the mask ends, so a thread holds one active mask at a time (a
// second one stays inactive).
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
  // admits more than one document in kMaskShare or more than `most` documents (what the
  // mask can save the caller).
  void build(IndexView& view, const SearchFilters& filters, uint64_t docs_size,
             uint64_t most = UINT64_MAX);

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

// Keeps the candidates the mask admits, in order (all of them when it is inactive).
void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates);

// The same, and the `stride` positions per candidate in `at` (laid out as the intersection
// writes them) follow their candidate; `at` is left alone when it does not match.
void keep_admitted(const AttributeMask& mask, std::vector<uint32_t>& candidates,
                   std::vector<uint32_t>& at, size_t stride);

}  // namespace mirta::search
