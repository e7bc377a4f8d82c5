#include "search/typo_lookup.h"

#include <algorithm>
#include <cstring>

#include "core_search/unicode_text.h"

namespace mirta::search {
namespace {

class Walk {
 public:
  // What the walk collects: the tokens within the distance, or every prefix within it.
  enum class Report { kTokens, kPrefixes };

  Walk(const TokenDictionary& dict, std::u32string_view word, int k, Report report)
      : dict_(dict), word_(word), k_(k), m_(word.size()), report_(report) {
    rows_.assign((m_ + k_ + 2) * (m_ + 1), 0);
    path_.assign(m_ + k_ + 2, 0);
    for (size_t j = 0; j <= m_; ++j) row(0)[j] = static_cast<int>(j);
  }

  Result<void> run() {
    if (dict_.token_count() == 0) return {};
    return visit(0, dict_.token_count(), 0, 0);
  }

  std::vector<NearToken> tokens;
  std::vector<NearPrefix> prefixes;

 private:
  int* row(size_t depth) { return rows_.data() + depth * (m_ + 1); }

  Result<std::string_view> name(uint64_t i) const { return dict_.name(i); }

  // [lo, hi): the names that start with the current prefix of `bytes` bytes and
  // `depth` characters, whose row is row(depth).
  Result<void> visit(uint64_t lo, uint64_t hi, size_t bytes, size_t depth) {
    uint64_t i = lo;
    auto first = name(lo);
    if (!first) return std::move(first).error();
    const int distance = row(depth)[m_];
    if (report_ == Report::kPrefixes && depth > 0 && distance <= k_) {
      prefixes.push_back({first->substr(0, bytes), lo, hi, distance});
    }
    if (first->size() == bytes) {  // the prefix itself is a token: it sorts first
      if (report_ == Report::kTokens && distance <= k_) {
        auto t = dict_.token(lo);
        if (!t) return std::move(t).error();
        tokens.push_back({t->name, t->count, distance});
      }
      ++i;
    }
    if (depth == m_ + k_) return {};  // longer names are too far already
    while (i < hi) {
      auto n = name(i);
      if (!n) return std::move(n).error();
      size_t end = bytes;
      const char32_t c = core_search::next_scalar(*n, end);
      const std::string_view step = n->substr(bytes, end - bytes);
      auto j = range_end(i, hi, bytes, step);
      if (!j) return std::move(j).error();
      if (advance(depth, c)) {
        path_[depth + 1] = c;
        if (auto r = visit(i, *j, end, depth + 1); !r) return r;
      }
      i = *j;
    }
    return {};
  }

  // The first index in (i, hi) whose name does not continue the prefix with `step`:
  // galloping, as most ranges deep in the walk are short.
  Result<uint64_t> range_end(uint64_t i, uint64_t hi, size_t bytes, std::string_view step) const {
    const auto continues = [&](uint64_t at) -> Result<bool> {
      auto n = name(at);
      if (!n) return std::move(n).error();
      return n->size() >= bytes + step.size() && n->substr(bytes, step.size()) == step;
    };
    uint64_t lo = i + 1;  // [i, lo) continue
    uint64_t gap = 1;
    uint64_t probe = lo;
    for (;;) {
      if (probe >= hi) {
        probe = hi;
        break;
      }
      auto c = continues(probe);
      if (!c) return std::move(c).error();
      if (!*c) break;
      lo = probe + 1;
      probe = lo + gap;
      gap *= 2;
    }
    uint64_t up = probe;  // the first that does not continue lies in [lo, up]
    while (lo < up) {
      const uint64_t mid = lo + (up - lo) / 2;
      auto c = continues(mid);
      if (!c) return std::move(c).error();
      if (*c) {
        lo = mid + 1;
      } else {
        up = mid;
      }
    }
    return lo;
  }

  // Fills row(depth + 1) for the next character `c`; false when every entry is beyond
  // the distance, so no longer name can come back within it.
  bool advance(size_t depth, char32_t c) {
    const int* prev = row(depth);
    int* next = row(depth + 1);
    const int* before = depth >= 1 ? row(depth - 1) : nullptr;
    const char32_t pc = path_[depth];
    next[0] = static_cast<int>(depth + 1);
    int best = next[0];
    for (size_t j = 1; j <= m_; ++j) {
      int v = std::min(prev[j] + 1, next[j - 1] + 1);
      v = std::min(v, prev[j - 1] + (word_[j - 1] == c ? 0 : 1));
      if (before && j >= 2 && c == word_[j - 2] && pc == word_[j - 1]) {
        v = std::min(v, before[j - 2] + 1);
      }
      next[j] = v;
      best = std::min(best, v);
    }
    return best <= k_;
  }

  const TokenDictionary& dict_;
  std::u32string_view word_;
  int k_;
  size_t m_;
  Report report_;
  std::vector<int> rows_;
  std::vector<char32_t> path_;  // path_[d]: the d-th character of the prefix (1-based)
};

}  // namespace

Result<std::vector<NearToken>> tokens_within(const TokenDictionary& dict, std::u32string_view word,
                                             int max_distance) {
  Walk walk(dict, word, max_distance, Walk::Report::kTokens);
  if (auto r = walk.run(); !r) return std::move(r).error();
  return std::move(walk.tokens);
}

Result<std::vector<NearPrefix>> prefixes_within(const TokenDictionary& dict,
                                                std::u32string_view word, int max_distance) {
  Walk walk(dict, word, max_distance, Walk::Report::kPrefixes);
  if (auto r = walk.run(); !r) return std::move(r).error();
  return std::move(walk.prefixes);
}

std::u32string scalars_of(std::string_view word) {
  std::u32string out;
  for (size_t pos = 0; pos < word.size();) out.push_back(core_search::next_scalar(word, pos));
  return out;
}

int osa_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace mirta::search
