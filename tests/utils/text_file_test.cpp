/*
 * Checks TextFile against real files in temporary folders: the error codes for paths it cannot
 * open, the bytes that appending and rewriting leave behind, when the buffer reaches the disk, and
 * the permissions of owner-only files. Failures surface as InOutError, which ErrorCodeOf turns
 * into a plain number for comparison. Expected contents use the platform's line end where the test
 * also runs on Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

// Codes 32 and 1117 have no wording of their own and fall back to "I/O error" with the number.
// Code() must give back the number unchanged.
TEST(InOutError, MessagesFollowTheCodeTable) {
  const std::pair<int, const char*> cases[] = {
      {2, "File not found"},      {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"},  {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"}, {1117, "I/O error 1117"},
  };
  for (const auto& [code, text] : cases) {
    InOutError e(static_cast<platform::ErrorCode>(code));
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(platform::Number(e.Code()), code);
  }
}

// Runs the action and returns the number of the InOutError it throws. Exceptions of other types
// pass through and fail the test.
int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InOutError& e) {
    return platform::Number(e.Code());
  }
  // 0 stands for no error. No test expects it, so an action that wrongly succeeds shows up as a
  // mismatch.
  return 0;
}

TEST(TextFile, MissingFolderIsInvalidFilename) {
  test::TempDir dir;
  TextFile f;
  EXPECT_EQ(ErrorCodeOf([&] { f.Rewrite((dir / "missing" / "x.txt").string()); }), 3);
  EXPECT_EQ(ErrorCodeOf([&] { f.Append((dir / "missing" / "x.txt").string()); }), 3);
  // A file where a folder should be is the same mistake.
  test::WriteFile(dir / "plain", "");
  EXPECT_EQ(ErrorCodeOf([&] { f.Rewrite((dir / "plain" / "x.txt").string()); }), 3);
}

// A file that does not end in a line end gets one before the new text, so "next" is not glued to
// "cut sho". A whole last line or an empty file must not gain a blank line.
TEST(TextFile, AppendingToALineCutShortStartsOnALineOfItsOwn) {
  test::TempDir dir;
  const std::string path = (dir / "torn.log").string();
  const std::string lineEnd = platform::kLineEnd;
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"whole" + lineEnd + "cut sho", "whole" + lineEnd + "cut sho" + lineEnd + "next" + lineEnd},
           {"whole" + lineEnd, "whole" + lineEnd + "next" + lineEnd},
           {"", "next" + lineEnd}}) {
    test::WriteFile(path, before);
    TextFile f;
    f.Append(path);
    f.WriteLine("next");
    f.Close();
    EXPECT_EQ(test::ReadFile(path), after);
  }
}

TEST(TextFile, SecondWriterIsTurnedAwayWithCode32) {
  test::TempDir dir;
  const std::string path = (dir / "held.log").string();
  test::WriteFile(path, "before\n");
  // Held through a pointer so that reset() can release the lock before the content is read back.
  auto lock = std::make_unique<test::WriteLock>(path);
  TextFile f;
  EXPECT_EQ(ErrorCodeOf([&] { f.Append(path); }), 32);
  // Rewrite must be refused before it truncates, or the content held by the first writer would be
  // lost.
  EXPECT_EQ(ErrorCodeOf([&] { f.Rewrite(path); }), 32);
  lock.reset();
  EXPECT_EQ(test::ReadFile(path), "before\n");  // the refused create emptied nothing
}

TEST(TextFile, NewOwnerOnlyFileRefusesWhateverIsAlreadyThereAndNeverFollowsALink) {
  if (test::kWindowsBuild) GTEST_SKIP() << "symbolic links cannot be made under wine";
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path target = dir / "target";
  // Never created by the test, so if it exists later, something wrote through the link.
  const fs::path missingTarget = dir / "cron-job";
  test::WriteFile(target, "keep\n");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link to an existing file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"link to a missing file", [&](const fs::path& p) { fs::create_symlink(missingTarget, p); }},
      {"plain file", [&](const fs::path& p) { test::WriteFile(p, "keep\n"); }},
      {"folder", [&](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / "secret.txt";
    // Clears what the previous case planted. For a link this removes the link itself, not its
    // target, and a path that does not exist is no error.
    fs::remove(path);
    c.plant(path);
    TextFile f;
    // All four obstacles must give the same code: the name has to be unused, whatever kind of
    // thing occupies it.
    EXPECT_EQ(ErrorCodeOf([&] { f.CreateNewOwnerOnly(path.string()); }), 80) << c.what;
    EXPECT_FALSE(f.IsOpen()) << c.what;
    EXPECT_EQ(test::ReadFile(target), "keep\n") << c.what;
    EXPECT_FALSE(fs::exists(missingTarget)) << c.what << ": written through the link";
  }
  const fs::path fresh = dir / "fresh.txt";
  TextFile f;
  f.CreateNewOwnerOnly(fresh.string());
  f.WriteLine("pw");
  f.Close();
  EXPECT_EQ(test::ReadFile(fresh), "pw\n");
  // Exactly read and write for the owner, with no bits for group or others.
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TextFile, AccessRefusedIsCode5) {
  if (test::IsRoot()) GTEST_SKIP() << "root opens every file";
  test::TempDir dir;
  const std::string path = (dir / "ro.txt").string();
  test::WriteFile(path, "");
  // Takes away write permission, which appending needs. Root is not bound by these bits, hence the
  // skip above.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  TextFile f;
  EXPECT_EQ(ErrorCodeOf([&] { f.Append(path); }), 5);
}

TEST(TextFile, AppendKeepsEarlierBytesAndBufferFlushesWhenFull) {
  test::TempDir dir;
  const std::string path = (dir / "a.log").string();
  test::WriteFile(path, "old\r\n");
  // A small buffer, so that the test can overfill it with a single write.
  TextFile f(128);
  f.Append(path);
  f.WriteLine("short");
  EXPECT_EQ(test::ReadFile(path), "old\r\n") << "a line is not flushed on its own";
  f.Write(std::string(200, 'x'));
  // The 5 bytes are "old" with its CR LF. "short", its line end and 200 more bytes exceed 128, so
  // one full buffer has been written and the rest waits until Close.
  EXPECT_EQ(test::ReadFile(path).size(), 5u + 128u) << "a full buffer reaches the file";
  f.WriteEmptyLine();
  f.Close();
  const std::string end = platform::kLineEnd;
  EXPECT_EQ(test::ReadFile(path), "old\r\nshort" + end + std::string(200, 'x') + end);
  EXPECT_FALSE(f.IsOpen());
}

TEST(TextFile, RewriteEmptiesAndOwnerOnlyNarrowsMode) {
  test::TempDir dir;
  const std::string path = (dir / "s.txt").string();
  test::WriteFile(path, "a much longer earlier content\n");
  // Starts readable by everyone, so that the narrowing to 0600 below can be seen.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0644));
  TextFile f;
  f.RewriteOwnerOnly(path);
  f.WriteLine("new");
  f.Close();
  // The new text is shorter than the old, so leftover bytes would show if the file were not
  // emptied first.
  EXPECT_EQ(test::ReadFile(path), std::string("new") + platform::kLineEnd);
  // Windows keeps the owner-only rule in the file's access list instead
  // (owner_only_win32_test.cpp).
  if (!test::kWindowsBuild) {
    EXPECT_EQ(std::filesystem::status(path).permissions(), static_cast<std::filesystem::perms>(0600));
  }
}

}  // namespace
}  // namespace kvd
