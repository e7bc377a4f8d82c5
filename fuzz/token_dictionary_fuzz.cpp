// Fuzzes the token dictionary reader and the candidate steps that run on it alone:
// parsing, lookups, prefix expansion, the impact merge and the impact ordering. Any
// input must give values or errors, never a crash, a sanitizer report or an allocation
// beyond the size of the input. A good seed is the dictionary of any small index
// ("core-search-token-dictionary.bin" in its lexical bucket directory).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "search/completion_candidates.h"
#include "search/token_dictionary.h"

namespace {

constexpr size_t kMaxSteps = 4096;

void exercise(const mirta::search::TokenDictionary& dict, std::string_view probe) {
  using namespace mirta::search;
  (void)dict.find(probe);
  auto range = dict.prefix_range(probe.substr(0, 2));
  if (range && range->first < range->second) {
    auto chosen = choose_completions(dict, range->first, range->second);
    if (chosen) {
      auto merge = ImpactMerge::start(dict, *chosen);
      if (merge) {
        ImpactCandidate c;
        std::vector<uint32_t> docs;
        for (size_t i = 0; i < kMaxSteps; ++i) {
          auto more = merge->next(c);
          if (!more || !*more) break;
          docs.push_back(c.doc);
        }
        std::sort(docs.begin(), docs.end());
        docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
        (void)order_by_impact(dict, docs, 1 + probe.size());
      }
    }
  }
  for (uint64_t i = 0; i < dict.token_count() && i < kMaxSteps; ++i) (void)dict.token(i);
  for (uint32_t d = 0; d < dict.doc_count() && d < kMaxSteps; ++d) (void)dict.doc_info(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                                     reinterpret_cast<const std::byte*>(data) + size);
  auto dict = mirta::search::TokenDictionary::parse(std::span(bytes));
  if (!dict) return 0;
  // Probe with a few bytes from the end of the input: often inside the names section.
  const std::string probe(reinterpret_cast<const char*>(data) + size - std::min<size_t>(size, 3),
                          std::min<size_t>(size, 3));
  exercise(*dict, probe);
  return 0;
}
