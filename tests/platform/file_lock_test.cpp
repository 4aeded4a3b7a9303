// The lock file that tells a live owner of secret files from what an ended
// one left: one holder at a time, taken again once it is let go, and removed
// only by its holder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace kvd::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeAndOnlyTheHolderRemovesIt) {
  test::TempDir dir;
  const std::string path = (dir / "kvd-7.lock").string();
  FileLock owner, other;
  ASSERT_EQ(owner.Take(path), ErrorCode::kNone);
  EXPECT_TRUE(fs::exists(path)) << "made when missing";
  EXPECT_EQ(other.Take(path), ErrorCode::kSharingViolation) << "another holds it";
  EXPECT_FALSE(other.Held());
  EXPECT_FALSE(other.RemoveWhileHeld(path));
  EXPECT_TRUE(fs::exists(path));

  owner.Release();
  ASSERT_EQ(other.Take(path), ErrorCode::kNone) << "free once let go, though the file stays";
  EXPECT_TRUE(other.RemoveWhileHeld(path));
  other.Release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(owner.Take(path), ErrorCode::kNone) << "the next owner makes it again";
}

TEST(FileLock, AFolderThatIsNotThereIsNoLock) {
  test::TempDir dir;
  FileLock lock;
  EXPECT_EQ(lock.Take((dir / "missing" / "kvd-7.lock").string()), ErrorCode::kPathNotFound);
  EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace kvd::platform
