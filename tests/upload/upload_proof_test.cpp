/*
 * Holds CheckStoredSize to exact equality of the stored and local sizes, and to an error text that
 * names both.
 */
#include <gtest/gtest.h>

#include "tools/run_tool.h"
#include "upload/upload_proof.h"

namespace kvd {
namespace {

TEST(CheckStoredSize, OnlyTheLocalSizeCountsAsArrived) {
  EXPECT_NO_THROW(CheckStoredSize(0, 0));
  EXPECT_NO_THROW(CheckStoredSize(5000000000, 5000000000));  // beyond 32 bits
  // Too few and too many bytes both fail. In the last row, sizes cut to 32 bits would read 0 and
  // 1.
  const struct {
    std::int64_t stored, local;
    const char* message;
  } cases[] = {
      {114688, 3002812, "Upload failed: the server holds 114688 of 3002812 bytes"},
      {0, 3002812, "Upload failed: the server holds 0 of 3002812 bytes"},
      {3002813, 3002812, "Upload failed: the server holds 3002813 of 3002812 bytes"},
      {4294967296, 4294967297, "Upload failed: the server holds 4294967296 of 4294967297 bytes"},
  };
  for (const auto& c : cases) {
    try {
      CheckStoredSize(c.stored, c.local);
      // Reached only when nothing was thrown; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << c.message;
    } catch (const ToolStepError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kvd
