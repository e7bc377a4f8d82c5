/*
 * Tests StagingDir, which builds an output under a temporary name and puts it in place on commit.
 * A second commit replaces the first. A non-empty directory lacking the listed files is refused.
 * An uncommitted build is removed when it goes out of scope. A stop signal removes the build and
 * still ends the process with that signal. While a build is live, SIGINT is blocked in the calling
 * thread, and it is unblocked afterwards.
 */
#include "base/staging_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mirta {
namespace {
namespace fs = std::filesystem;

// The first prefix shows in the staging name, as ".out.tmp-"; the listed files are those a
// non-empty existing target must all hold before it may be replaced.
const StagingNames kNames{".tmp-", ".old-", {"a.txt", "b.txt"}};

class StagingDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the array must be writable, and dir_
    // copies the result.
    char pattern[] = "/tmp/mirta-staging-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string out() const { return (dir_ / "out").string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
  static void write(const fs::path& path, const char* text) { std::ofstream(path) << text; }

  fs::path dir_;
};

// Reads the calling thread's signal mask without changing it, since a null new set leaves the mask
// as it is.
bool blocked(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST_F(StagingDirTest, ReplacesAnEarlierOutputOnlyWhenComplete) {
  // Two rounds: the second commit must replace the first output, leaving only out, holding the
  // second text.
  for (int round = 0; round < 2; ++round) {
    auto staging = StagingDir::create(out(), kNames);
    ASSERT_TRUE(staging) << staging.error().message();
    EXPECT_EQ(fs::path(staging->path()).filename().string().rfind(".out.tmp-", 0), 0u);
    write(fs::path(staging->path()) / "a.txt", round == 0 ? "first" : "second");
    write(fs::path(staging->path()) / "b.txt", "");
    ASSERT_TRUE(staging->commit());
  }
  EXPECT_EQ(names(), std::vector<std::string>{"out"});
  std::ifstream in(fs::path(out()) / "a.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "second");
  // Signals are handled as before once the directory is done with.
  EXPECT_FALSE(blocked(SIGINT));
  EXPECT_FALSE(blocked(SIGTERM));
}

TEST_F(StagingDirTest, RefusesADirectoryThatIsNoEarlierOutput) {
  fs::create_directory(out());
  write(fs::path(out()) / "a.txt", "mine");  // b.txt is missing
  auto staging = StagingDir::create(out(), kNames);
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().message(),
            "refusing to replace " + out() + ": a non-empty directory without a.txt and b.txt");
  EXPECT_EQ(staging.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(names(), std::vector<std::string>{"out"});
}

TEST_F(StagingDirTest, UncommittedIsRemoved) {
  {
    auto staging = StagingDir::create(out(), kNames);
    ASSERT_TRUE(staging);
    fs::create_directory(fs::path(staging->path()) / "sub");
    write(fs::path(staging->path()) / "sub" / "a.txt", "x");
    EXPECT_TRUE(blocked(SIGINT));  // taken by the watcher while the build runs
  }
  EXPECT_TRUE(names().empty());
}

using StagingDirDeathTest = StagingDirTest;

TEST_F(StagingDirDeathTest, StopSignalsRemoveTheBuildAndStillEndTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // EXPECT_EXIT runs the block in a child process; pause keeps the child waiting so only the
    // signal can end it, while _Exit(3) turns a failed create into a different ending.
    EXPECT_EXIT(
        {
          auto staging = StagingDir::create(out(), kNames);
          if (!staging) std::_Exit(3);
          write(fs::path(staging->path()) / "a.txt", "half");
          ::kill(::getpid(), signal);
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(signal), "");
    // The child wrote into the same dir_, so once it has died nothing it staged may remain there.
    EXPECT_TRUE(names().empty()) << "after signal " << signal;
  }
}

}  // namespace
}  // namespace mirta
