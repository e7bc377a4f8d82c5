// Scratch state kept by a worker thread between requests must not carry one request's
// failure into the next: after a damaged dictionary's error, a good index served on the
// same thread answers exactly as on a fresh thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "index_builder.h"
#include "index_fixture.h"
#include "index_format/token_dictionary_format.h"
#include "search/search_service_impl.h"
#include "search/token_dictionary.h"
#include "served_index.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;

class AutocompleteScratchTest : public ScratchDirTest {
 protected:
  fs::path build(const std::string& name, const std::vector<FixtureDoc>& docs) {
    write_file(dir_ / (name + ".jsonl"), to_jsonl(docs));
    IndexOptions options{(dir_ / (name + ".jsonl")).string(), (dir_ / name).string(), false,
                         "fixture"};
    Progress quiet(false);
    auto summary = build_index(options, quiet);
    EXPECT_TRUE(summary) << summary.error().message();
    return dir_ / name;
  }

  // Puts a document number past the end into the first entry of `token`'s impact list.
  static void damage_impact_list(const fs::path& index, const std::string& token) {
    const fs::path path =
        index / "core-search-lexical-buckets" / index_format::kTokenDictionaryFileName;
    std::string bytes = read_file(path);
    auto u64_at = [&](size_t at) {
      uint64_t v;
      std::memcpy(&v, bytes.data() + at, sizeof v);
      return v;
    };
    const uint64_t tokens = u64_at(index_format::kDictTokenCountAt),
                   docs = u64_at(index_format::kDictDocCountAt);
    const uint64_t impacts_at = index_format::kDictHeaderSize + index_format::kDictBucketTableSize +
                                tokens * index_format::kDictTokenEntrySize +
                                u64_at(index_format::kDictNamesSizeAt) +
                                docs * (sizeof(uint32_t) + sizeof(uint64_t));
    auto dict =
        search::TokenDictionary::parse(std::as_bytes(std::span(bytes.data(), bytes.size())));
    ASSERT_TRUE(dict);
    auto found = dict->find(token);
    ASSERT_TRUE(found && *found);
    auto entry = dict->token(**found);
    ASSERT_TRUE(entry);
    const uint32_t past_the_end = 0xFFFFFFF0u;
    std::memcpy(bytes.data() + impacts_at + entry->impact_start * sizeof(uint32_t), &past_the_end,
                4);
    write_file(path, bytes);
  }

  struct Answer {
    std::optional<grpc::Status> status;
    proto::SearchLocationsResponse response;
  };
  static Answer complete(const SearchServiceImpl& s, const std::string& query) {
    Answer a;
    proto::SearchLocationsRequest request;
    request.query = query;
    request.limit = 10;
    a.status = s.autocomplete_locations(request, a.response);
    return a;
  }
};

FixtureDoc doc(uint64_t id, std::string text) {
  return {id, 1.0f, 2.0f, -1, -1, -1, std::move(text)};
}

TEST_F(AutocompleteScratchTest, DamagedDictionaryLeavesNoMarksForTheNextRequest) {
  // The damaged index's candidates for "alpha be" are documents 0-3; in the good one,
  // 0-3 hold a completion of "be" but not "alpha", so a mark left behind would let them in.
  const fs::path bad =
      build("bad", {doc(1, "alpha one"), doc(2, "alpha two"), doc(3, "alpha three"),
                    doc(4, "alpha four"), doc(5, "berlin five"), doc(6, "berlin six")});
  const fs::path good = build(
      "good", {doc(11, "berlin gamma"), doc(12, "berlin gamma"), doc(13, "bern gamma"),
               doc(14, "berlin gamma"), doc(15, "alpha berlin delta"), doc(16, "alpha bern")});
  damage_impact_list(bad, "berlin");
  const SearchServiceImpl bad_service = service_over(bad);
  const SearchServiceImpl good_service = service_over(good);

  Answer fresh;
  std::thread([&] { fresh = complete(good_service, "alpha be"); }).join();
  ASSERT_FALSE(fresh.status) << fresh.status->message;
  ASSERT_EQ(fresh.response.hits.size(), 2u);

  Answer failed, after;
  std::thread([&] {
    failed = complete(bad_service, "alpha be");
    after = complete(good_service, "alpha be");
  }).join();
  ASSERT_TRUE(failed.status);
  EXPECT_EQ(failed.status->code, grpc::StatusCode::kInternal);
  EXPECT_EQ(failed.status->message,
            "search failed: token dictionary is corrupt: document number out of range");
  ASSERT_FALSE(after.status) << after.status->message;
  ASSERT_EQ(after.response.hits.size(), fresh.response.hits.size());
  for (size_t i = 0; i < fresh.response.hits.size(); ++i) {
    EXPECT_EQ(after.response.hits[i].id, fresh.response.hits[i].id) << i;
    EXPECT_EQ(after.response.hits[i].score, fresh.response.hits[i].score) << i;
  }
}

}  // namespace
}  // namespace mirta::index
