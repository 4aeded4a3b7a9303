/*
 * Feeds StallBound a series of made-up clock readings and checks at which one it reports a stalled
 * tool. No process runs and nothing sleeps, because each Exceeded call is handed its own time. A
 * test builds the bound with 5 s and a start time, then reports a running transfer count and
 * printed bytes in time order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "tools/run_tool.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

// A tool observed once a second for 12 s against a 5 s bound: what it moves
// each second decides whether (and when) it is stopped.
TEST(StallBound, OnlyMovedDataCountsAsProgress) {
  struct Case {
    const char* what;
    bool countKnown;
    // The minimum is taken per 5 s window: kMinProgressBytes / 5 - 1 a second stays at least 5
    // bytes short of it, while / 5 + 1 a second always passes it, even when the division rounds
    // down. In the 2 * 80 row the count grows by the 80 bytes read and the 80 printed.
    std::uint64_t countPerSecond;  // growth of the transfer count
    std::size_t printedPerSecond;
    int stoppedAfter;  // seconds; 0: never
  } cases[] = {
      {"silent", true, 0, 0, 5},
      {"prints what it reads, a reply line a second", true, 2 * 80, 80, 5},
      {"reads a trickled line a second without printing", true, 80, 0, 5},
      {"just under the minimum per window", true, kMinProgressBytes / 5 - 1, 0, 5},
      {"a slow but real transfer", true, kMinProgressBytes / 5 + 1, 0, 0},
      {"a real transfer that also prints", true, 64 * 1024 + 100, 100, 0},
      {"count unknown: printing is all there is", false, 0, 20 * 1024, 0},
      {"count unknown and little printed", false, 0, 100, 5},
  };
  for (const Case& c : cases) {
    const auto t0 = StallBound::Clock::time_point{};
    StallBound bound(5, t0);
    std::uint64_t count = 1000;
    // The count starts at 1000, not 0, and is reported at t0 before it grows, so what was moved
    // earlier is not growth.
    bound.Exceeded(c.countKnown ? std::optional(count) : std::nullopt, 0, t0);
    int stoppedAfter = 0;
    // 12 s spans two whole windows, so a row expecting 0 has to make progress in both.
    for (int s = 1; s <= 12 && stoppedAfter == 0; ++s) {
      count += c.countPerSecond;
      if (bound.Exceeded(c.countKnown ? std::optional(count) : std::nullopt, c.printedPerSecond,
                         t0 + std::chrono::seconds(s))) {
        stoppedAfter = s;
      }
    }
    EXPECT_EQ(stoppedAfter, c.stoppedAfter) << c.what;
  }
}

TEST(StallBound, ABurstStartsANewWindow) {
  const auto t0 = StallBound::Clock::time_point{};
  StallBound bound(5, t0);
  std::uint64_t count = 0;
  bound.Exceeded(count, 0, t0);
  EXPECT_FALSE(bound.Exceeded(count, 0, t0 + 4s));
  count += kMinProgressBytes;
  EXPECT_FALSE(bound.Exceeded(count, 0, t0 + 4500ms)) << "progress in time";
  // Only 4.5 s have passed since the burst at 4.5 s, although 9 s have passed since t0.
  EXPECT_FALSE(bound.Exceeded(count, 0, t0 + 9s));
  EXPECT_TRUE(bound.Exceeded(count, 0, t0 + 9500ms)) << "5 s after the burst";
}

}  // namespace
}  // namespace kvd
