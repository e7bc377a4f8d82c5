// The posting table with its token stream spilled to a file, in chunks of every size
// against the stream kept in memory: the same postings.
#include "posting_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"

namespace mirta::index {
namespace {

class PostingTableTest : public ScratchDirTest {};

TEST_F(PostingTableTest, ASpilledStreamGivesThePostingsOfOneKeptInMemory) {
  // Documents without tokens between others, and tokens shared by many.
  std::mt19937 rng(5);
  std::vector<std::vector<std::string>> docs(3000);
  for (auto& tokens : docs) {
    const size_t n = rng() % 5;
    for (size_t k = 0; k < n; ++k)
      tokens.push_back("t" + std::to_string(rng() % (k == 0 ? 9 : 400)));
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  }
  const auto fill = [&](PostingTable& table) {
    for (const auto& tokens : docs) {
      const std::vector<std::string_view> views(tokens.begin(), tokens.end());
      table.add_document(views);
    }
    return table.finish();
  };
  PostingTable kept;
  ASSERT_TRUE(fill(kept));
  for (const size_t chunk : {1u, 7u, 4096u, 1u << 20}) {
    PostingTable spilled;
    ASSERT_TRUE(spilled.spill_to(dir_.string(), chunk));
    ASSERT_TRUE(fill(spilled));
    ASSERT_EQ(spilled.token_count(), kept.token_count());
    for (uint32_t t = 0; t < kept.token_count(); ++t) {
      ASSERT_EQ(spilled.key(t), kept.key(t));
      const auto a = spilled.postings(t);
      const auto b = kept.postings(t);
      ASSERT_EQ(std::vector<uint32_t>(a.begin(), a.end()),
                std::vector<uint32_t>(b.begin(), b.end()))
          << "chunk " << chunk << ", token " << kept.key(t);
    }
  }
  // The scratch file has no name: nothing is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace mirta::index
