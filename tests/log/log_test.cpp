/*
 * Tests the process-wide logger end to end. setup reads its filter from MIRTA_SEARCH_LOG (info,
 * with the noisy target raised to error), and NO_COLOR keeps escape codes out of the lines. Eight
 * threads emit warnings, some 9000 bytes long, plus events the filter must drop, while
 * capture_stdout collects standard output. Every captured line must be one whole warning with a
 * well-formed timestamp and one thread's letter throughout its payload. Each thread must be
 * counted exactly 200 times.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirta::log {
namespace {

// Runs `body` with standard output sent into a pipe and returns what it wrote.
template <class Body>
std::string capture_stdout(Body body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Flushes stdio first, so output buffered before the switch goes to the real standard output and
  // not into the capture.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::string captured;
  // The pipe is drained on its own thread while body runs, because a pipe holds a bounded amount
  // and writers would block once it fills.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<size_t>(n));
  });
  body();
  ::dup2(saved, STDOUT_FILENO);  // closes the pipe's last write end
  ::close(saved);
  // The reader reaches end of file, and so can be joined, only once every write end is closed,
  // including the one dup2 just replaced.
  reader.join();
  ::close(fds[0]);
  return captured;
}

// The logger is process-wide and set up once, so one test covers it end to end.
TEST(LogTest, ConcurrentLinesStayWholeAndFilteredEventsVanish) {
  ::setenv("MIRTA_SEARCH_LOG", "info,noisy=error", 1);
  ::setenv("NO_COLOR", "1", 1);
  setup();
  EXPECT_TRUE(enabled(Level::kInfo, kTarget));
  EXPECT_FALSE(enabled(Level::kDebug, kTarget));
  // noisy::part begins with the noisy target, so that target's error threshold hides a warning.
  EXPECT_FALSE(enabled(Level::kWarn, "noisy::part"));

  constexpr int kThreads = 8;
  constexpr int kEvents = 200;
  const std::string output = capture_stdout([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEvents; ++i) {
          // Lines longer than a pipe's atomic write size would tear without the lock.
          const std::string payload(i % 3 == 0 ? 9000 : 10, static_cast<char>('a' + t));
          // Each iteration writes one warning that must appear and two events that must not, so
          // exactly kThreads * kEvents lines are expected.
          emit(Level::kWarn, kTarget, "event", {{"t", std::to_string(t)}, {"p", payload}});
          emit(Level::kDebug, kTarget, "hidden");
          emit(Level::kWarn, "noisy", "hidden");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });

  constexpr std::string_view kStampShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  constexpr std::string_view kMiddle = "  WARN mirta_search: event t=";
  std::map<int, int> per_thread;
  size_t start = 0;
  int lines = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail";
    const std::string_view text = std::string_view(output).substr(start, end - start);
    // The line must reach past the fixed middle by the 4 bytes read next: the thread digit and "
    // p=".
    ASSERT_GT(text.size(), kStampShape.size() + kMiddle.size() + 4) << text.substr(0, 200);
    for (size_t i = 0; i < kStampShape.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      ASSERT_TRUE(kStampShape[i] == 'd' ? digit : text[i] == kStampShape[i]) << text.substr(0, 200);
    }
    ASSERT_EQ(text.substr(kStampShape.size(), kMiddle.size()), kMiddle) << text.substr(0, 200);
    const std::string_view rest = text.substr(kStampShape.size() + kMiddle.size());
    // With 8 threads the thread index is a single digit.
    const int t = rest[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads && rest.substr(1, 3) == " p=") << text.substr(0, 200);
    const std::string_view payload = rest.substr(4);
    EXPECT_TRUE(payload.size() == 10 || payload.size() == 9000) << payload.size();
    // A payload holding only its own thread's letter shows that no other thread's bytes were
    // interleaved into the line.
    EXPECT_EQ(payload.find_first_not_of(static_cast<char>('a' + t)), std::string_view::npos);
    ++per_thread[t];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kEvents);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kEvents) << t;
}

}  // namespace
}  // namespace mirta::log
