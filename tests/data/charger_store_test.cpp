/*
 * Tests ChargerStore::load. A successful load logs its record count, including a count of zero. A
 * failed load returns exactly the error chain of load_charger_overlay_records for the same path
 * and writes nothing to stdout. Logging is set up once per suite with colour off, so lines can be
 * matched as plain text.
 */
#include "data/charger_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log/log.h"
#include "temp_dir.h"

namespace mirta {
namespace {

class ChargerStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("MIRTA_SEARCH_LOG");
    log::setup();
  }
  testing::TempDir dir_;
};

// The smallest record the loader accepts, as also used by the handle tests.
const std::string kRecord =
    R"({"id":1,"source":"s","lat":1,"lon":2,"is_fast_ac":true,"is_fast_dc":false})";

TEST_F(ChargerStoreTest, LoadLogsTheRecordCount) {
  ::testing::internal::CaptureStdout();
  auto store = ChargerStore::load(dir_.write("two.json", "[" + kRecord + "," + kRecord + "]"));
  auto empty = ChargerStore::load(dir_.write("empty.json", "[]"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(store.ok() && empty.ok());
  EXPECT_EQ(store->size(), 2u);
  EXPECT_TRUE(empty->size() == 0);
  EXPECT_NE(out.find(" INFO mirta_search: Loaded 2 charger records\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO mirta_search: Loaded 0 charger records\n"), std::string::npos) << out;
}

TEST_F(ChargerStoreTest, FailuresPassUnchangedAndLogNothing) {
  // The empty second object lacks every required field, so the whole file fails even though the
  // first record is valid.
  const std::string path = dir_.write("bad.json", "[" + kRecord + ",{}]");
  ::testing::internal::CaptureStdout();
  auto store = ChargerStore::load(path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(store.ok());
  // Comparing against the direct call shows that load adds no context of its own.
  EXPECT_EQ(store.error().chain(), load_charger_overlay_records(path).error().chain());
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace mirta
