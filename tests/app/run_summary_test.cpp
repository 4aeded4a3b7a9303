/*
 * Checks the one-line summary of a run and the size texts inside it, with exact strings at the
 * edges where the unit or the rounding changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/good_run.h"
#include "app/run_summary.h"

namespace kvd {
namespace {

// The unit is chosen by the rounded value: 1048524 bytes are 1023.95 KiB and show as 1023.9, but
// one that would round to 1024.0 moves up to 1.0 MiB.
TEST(SizeText, WholeBytesThenOneDecimalInTheUnitThatKeepsItBelow1024) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {5013, "4.9 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048575, "1.0 MiB"},  // 1023.999 KiB would round to 1024.0
      {1048576, "1.0 MiB"},
      {383u * 1024 * 1024 + 400 * 1024, "383.4 MiB"},
      {1073741824, "1.0 GiB"},
      {5ull << 40, "5120.0 GiB"},  // no unit past GiB
      {UINT64_MAX, "17179869184.0 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(SummaryLine, NamesEveryFigureAndTheOutcomeLast) {
  RunFigures f = test::GoodRun();
  f.seconds = 12.34;
  EXPECT_EQ(SummaryLine(f), "Summary: 3 file(s), 4.9 KiB read, archive 980 B, run 12.3 s, 1 warning(s), complete");
  // Fresh figures are all zero and not complete, so a run that never got going reads as failed.
  f = RunFigures();
  EXPECT_EQ(SummaryLine(f), "Summary: 0 file(s), 0 B read, archive 0 B, run 0.0 s, 0 warning(s), failed");
}

}  // namespace
}  // namespace kvd
