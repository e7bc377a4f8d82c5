/*
 * Exercises SearchServiceImpl::search_locations end to end over index files written into a fresh
 * temporary directory. It covers query validation, ranking with attribute and coordinate
 * conversion, limits and location bias, and the points where a search stops early with no hits or
 * fails with an internal status. Each test builds a Fixture, writes docs and lexical buckets
 * through the index_fixture helpers, then calls search, whose empty optional means OK. Postings
 * address documents by position, so posting 0 is the first DocFixture written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core_search/scoring.h"
#include "index_fixture.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

using search::testing::BucketEntry;
using search::testing::DocFixture;
using search::testing::TempDir;
using ::testing::ElementsAre;

// Owns the temporary directory and a service whose runtime points at docs.bin and text.bin inside
// it, with an empty charger overlay. dir is declared first, so it exists before service is built
// from its paths.
struct Fixture {
  TempDir dir;
  SearchServiceImpl service;

  Fixture()
      : service(std::make_shared<const CoreSearchRuntime>(CoreSearchRuntime{
                    (dir.path() / "docs.bin").string(), (dir.path() / "text.bin").string(),
                    dir.str(), std::make_shared<IndexFileCache>()}),
                std::make_shared<const ChargerStore>(std::vector<ChargerOverlayRecord>{})) {}

  std::optional<grpc::Status> search(proto::SearchLocationsRequest request,
                                     proto::SearchLocationsResponse& out) {
    return service.search_locations(request, out);
  }
};

// Collects hit ids in response order, for ElementsAre comparisons.
std::vector<uint64_t> ids(const proto::SearchLocationsResponse& response) {
  std::vector<uint64_t> out;
  for (const auto& hit : response.hits) out.push_back(hit.id);
  return out;
}

TEST(SearchLocations, QueryValidation) {
  Fixture f;  // no index files: a query with tokens fails at its lookup, others never get there
  // kTooShort is rejected before any lookup. kNoHits is accepted yet ends OK without touching the
  // missing files. kLooksUp reaches an index file, which fails to open.
  enum Outcome { kTooShort, kNoHits, kLooksUp };
  const struct {
    std::string query;
    Outcome outcome;
  } cases[] = {
      {"", kTooShort},
      {"a", kTooShort},
      {"  a \t\n", kTooShort},
      {"\xC3\xA9", kTooShort},  // one character, two bytes
      {"\xE3\x80\x80"
       "a\xE3\x80\x80",
       kTooShort},                      // ideographic spaces are White_Space
      {"\xC2\xA0\xC2\xA0", kTooShort},  // so are no-break spaces
      {" - ", kTooShort},
      {"a b", kNoHits},
      {" -- ", kNoHits},
      {"ab", kLooksUp},
      {"\xC3\xA9\xC3\xA9", kLooksUp},
  };
  // Length counts characters, not bytes, once Unicode white space is dropped. So a lone two-byte é
  // is too short while éé passes, and "a b" and " -- " pass the check yet end before any file is
  // opened.
  for (const auto& c : cases) {
    proto::SearchLocationsResponse response;
    auto status = f.search({.query = c.query}, response);
    switch (c.outcome) {
      case kTooShort:
        ASSERT_TRUE(status.has_value()) << c.query;
        EXPECT_EQ(status->code, grpc::StatusCode::kInvalidArgument);
        EXPECT_EQ(status->message, "query must be at least 2 characters");
        break;
      case kNoHits:
        EXPECT_FALSE(status.has_value()) << c.query;
        break;
      case kLooksUp:
        ASSERT_TRUE(status.has_value()) << c.query;
        EXPECT_EQ(status->code, grpc::StatusCode::kInternal) << c.query;
        EXPECT_THAT(status->message, ::testing::StartsWith("search failed: open ")) << c.query;
        break;
    }
    // Whatever the outcome, a rejected, failed or empty search leaves no hits in the response.
    EXPECT_TRUE(response.hits.empty());
  }
}

TEST(SearchLocations, RanksConvertsAndLimits) {
  Fixture f;
  // Postings 0 to 3 hold both main and street, so the AND query matches ids 100 to 103 and never
  // 104, which only has street.
  std::vector<DocFixture> docs = {
      {{100, 52.5f, 13.4f, 1, 2, 65535}, "Main Street"},
      {{101, 52.6f, 13.5f, 255, 0, 65534},
       "Main Street, Old Town, a long description of the place"},
      {{102, 0.1f, 0.2f, 3, 4, 5}, "Street Main"},
      {{103, 0.1f, 0.2f, 3, 4, 5}, "Main Street"},  // same text as 100: equal score, later
      {{104, 0.1f, 0.2f, 3, 4, 5}, "Elsewhere"},
  };
  search::testing::write_docs(f.dir.path(), docs);
  search::testing::write_buckets(f.dir.path(),
                                 {{"main", {0, 1, 2, 3}}, {"street", {0, 1, 2, 3, 4}}});

  proto::SearchLocationsResponse response;
  ASSERT_FALSE(f.search({.query = "main street", .limit = 500}, response).has_value());
  // 100 and 103 tie on score and keep document order; 101, with the longer text, and 102, with the
  // words reversed, follow.
  EXPECT_THAT(ids(response), ElementsAre(100, 103, 101, 102));
  const proto::SearchHit& first = response.hits[0];
  EXPECT_EQ(first.attr1, 1);
  EXPECT_EQ(first.attr2, 2);
  // An attr3 of 65535 comes back as -1, while 65534 and an attr1 of 255 pass through unchanged.
  EXPECT_EQ(first.attr3, -1);
  EXPECT_EQ(response.hits[2].attr3, 65534);
  EXPECT_EQ(response.hits[2].attr1, 255);
  EXPECT_EQ(first.latitude, static_cast<double>(52.5f));
  EXPECT_EQ(response.hits[2].latitude, static_cast<double>(52.6f));  // widened, not re-rounded
  EXPECT_EQ(first.text, "Main Street");
  EXPECT_EQ(first.score, 17.0 - 11.0 / 180.0);
  // The query's two tokens serve as both token lists and no bias is given, so each hit's score
  // must equal the scoring function's result exactly.
  const core_search::TokenList and_tokens{"main", "street"};
  for (const auto& hit : response.hits) {
    EXPECT_EQ(hit.score,
              core_search::score_token_and_candidate(
                  hit.text, "main street", and_tokens, and_tokens, static_cast<float>(hit.latitude),
                  static_cast<float>(hit.longitude), std::nullopt));
  }

  // A limit of zero or below behaves like 1 here: only the best hit comes back.
  for (const int32_t limit : {0, -3, 1}) {
    proto::SearchLocationsResponse one;
    ASSERT_FALSE(f.search({.query = "main street", .limit = limit}, one).has_value());
    EXPECT_THAT(ids(one), ElementsAre(100)) << limit;
  }

  // A radius of 0 (or NaN) is no bias; a positive one favours the nearby documents.
  for (const double radius : {0.0, -5.0, std::nan("")}) {
    proto::SearchLocationsResponse same;
    ASSERT_FALSE(f.search({.query = "main street",
                           .limit = 10,
                           .near_latitude = 0.1,
                           .near_longitude = 0.2,
                           .near_radius_m = radius},
                          same)
                     .has_value());
    // Negative radii, like 0 and NaN, leave the unbiased order untouched.
    EXPECT_THAT(ids(same), ElementsAre(100, 103, 101, 102)) << radius;
  }
  proto::SearchLocationsResponse near;
  ASSERT_FALSE(f.search({.query = "main street",
                         .limit = 10,
                         .near_latitude = 0.1,
                         .near_longitude = 0.2,
                         .near_radius_m = 1000},
                        near)
                   .has_value());
  // With a 1000 m radius around 103's position, 103 overtakes its tie partner 100, while 102 sits
  // at the same point yet stays behind 101.
  EXPECT_THAT(ids(near), ElementsAre(103, 100, 101, 102));
}

// All 130 documents match ring, and a requested limit of 500 is cut to 100 hits.
TEST(SearchLocations, LimitCapsAtOneHundred) {
  Fixture f;
  std::vector<DocFixture> docs;
  std::vector<uint32_t> postings;
  for (uint32_t i = 0; i < 130; ++i) {
    docs.push_back({{.id = i}, "Ring " + std::string(i, 'x')});
    postings.push_back(i);
  }
  search::testing::write_docs(f.dir.path(), docs);
  search::testing::write_buckets(f.dir.path(), {{"ring", postings}});
  proto::SearchLocationsResponse response;
  ASSERT_FALSE(f.search({.query = "ring", .limit = 500}, response).has_value());
  ASSERT_EQ(response.hits.size(), 100u);
  for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(response.hits[i].id, i);  // shorter texts lose less
}

// Cases whose error is nullptr must end OK before the missing docs file is opened, because an
// empty posting list or an empty intersection stops the search first.
TEST(SearchLocations, EarlyExitsAndFailures) {
  const struct {
    const char* name;
    std::vector<BucketEntry> buckets;
    bool with_docs;
    std::string query;
    const char* error;  // nullptr: OK with no hits
  } cases[] = {
      {"token absent, docs missing", {{"main", {0}}, {"zzzz", {}}}, false, "main zzzz", nullptr},
      {"empty intersection, docs missing",
       {{"main", {0}}, {"street", {1}}},
       false,
       "main street",
       nullptr},
      {"docs missing with candidates",
       {{"main", {0}}},
       false,
       "main",
       "search failed: No such file or directory (os error 2)"},
      {"posting beyond the docs file",
       {{"main", {0, 7}}},
       true,
       "main",
       "search failed: failed to fill whole buffer"},
      {"postings cut short",
       {{"main", {0, 1}, 3}},
       true,
       "main",
       "search failed: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    // A fresh Fixture per case, so files written for one case never reach the next.
    Fixture f;
    search::testing::write_buckets(f.dir.path(), c.buckets);
    if (c.with_docs)
      search::testing::write_docs(f.dir.path(), {{{.id = 1}, "main"}, {{.id = 2}, "main"}});
    proto::SearchLocationsResponse response;
    auto status = f.search({.query = c.query}, response);
    if (!c.error) {
      EXPECT_FALSE(status.has_value()) << c.name;
    } else {
      ASSERT_TRUE(status.has_value()) << c.name;
      EXPECT_EQ(status->code, grpc::StatusCode::kInternal) << c.name;
      EXPECT_EQ(status->message, c.error) << c.name;
    }
    EXPECT_TRUE(response.hits.empty()) << c.name;
  }

  Fixture f;  // no bucket file: only the outermost message reaches the client
  proto::SearchLocationsResponse response;
  auto status = f.search({.query = "abc"}, response);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->message,
            "search failed: open " + search::lexical_bucket_bin_path(f.dir.str(), 11));
}

}  // namespace
}  // namespace mirta
