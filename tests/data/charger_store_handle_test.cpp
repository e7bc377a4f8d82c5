/*
 * Tests a handle that shares one loaded ChargerStore and swaps in a newly loaded store when the
 * watched overlay file changes identity. The fixture writes a two-record overlay into a temporary
 * directory, and replace() renames a staged file over it, as a deployment does. The first test
 * calls check_now by hand and reads the log from captured stdout. The second test waits for the
 * background watcher instead. A store that is already shared stays valid after a swap, and a file
 * that fails to load leaves the current store in place.
 */
#include "data/charger_store_handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/log.h"
#include "temp_dir.h"

namespace mirta {
namespace {

class ChargerStoreHandleTest : public ::testing::Test {
 protected:
  // Sets NO_COLOR and clears MIRTA_SEARCH_LOG before log::setup, so that captured lines can be
  // matched as plain text.
  static void SetUpTestSuite() {
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("MIRTA_SEARCH_LOG");
    log::setup();
  }

  // Builds a JSON array of n minimal records with ids 0 to n-1. For example, records(2) yields two
  // objects joined by one comma.
  static std::string records(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      out += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
             R"(,"source":"s","lat":1,"lon":2,"is_fast_ac":true,"is_fast_dc":false})";
    }
    return out + "]";
  }

  // Replaces the overlay the way a deployment does: a new file renamed over the old.
  void replace(const std::string& bytes) {
    const std::string staged = dir_.write("staged.json", bytes);
    ASSERT_EQ(std::rename(staged.c_str(), path_.c_str()), 0);
  }

  testing::TempDir dir_;
  // Initialized after dir_ because members are built in declaration order, so the directory exists
  // before the file is written.
  std::string path_ = dir_.write("chargers.json", records(2));
};

TEST_F(ChargerStoreHandleTest, ReplacementsSwapInAndFailuresKeepTheOldStore) {
  // The identity is taken before the store is loaded, so the watcher compares later checks against
  // the file the store came from.
  const auto identity = overlay_identity(path_);
  ASSERT_TRUE(identity);
  ChargerStoreHandle handle(std::make_shared<const ChargerStore>(*ChargerStore::load(path_)));
  handle.watch(path_, *identity);
  const std::shared_ptr<const ChargerStore> first = handle.get();
  EXPECT_FALSE(handle.check_now()) << "unchanged file";

  ::testing::internal::CaptureStdout();
  replace(records(3));
  EXPECT_TRUE(handle.check_now());
  EXPECT_EQ(handle.get()->size(), 3u);
  // The earlier shared_ptr keeps the two-record store alive after the handle moves on.
  EXPECT_EQ(first->size(), 2u) << "a call holding the old store still reads it whole";

  // The record lacks the required source field, so the reload fails.
  replace("[{\"id\":1}]");
  EXPECT_FALSE(handle.check_now());
  EXPECT_EQ(handle.get()->size(), 3u);
  // The failed file's identity is remembered, so an unchanged bad file is not parsed and logged a
  // second time.
  EXPECT_FALSE(handle.check_now()) << "a failed file is not loaded again";

  replace(records(5));
  EXPECT_TRUE(handle.check_now());
  EXPECT_EQ(handle.get()->size(), 5u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" INFO mirta_search: Loaded 3 charger records\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" ERROR mirta_search: Failed to reload the charger overlay, keeping the "
                     "current one: Failed to parse charger overlay records: " +
                     path_ + ": missing field `source`"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" INFO mirta_search: Loaded 5 charger records\n"), std::string::npos) << out;
}

TEST_F(ChargerStoreHandleTest, TheWatcherPicksUpAReplacementWithinSeconds) {
  ChargerStoreHandle handle(std::make_shared<const ChargerStore>(*ChargerStore::load(path_)));
  handle.watch(path_, *overlay_identity(path_));
  replace(records(4));
  // Bounded wait: the watcher checks once a second.
  for (int i = 0; i < 100 && handle.get()->size() != 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(handle.get()->size(), 4u);
}

}  // namespace
}  // namespace mirta
