/*
 * Checks Md5, MD5OfFile, GetFileSize and the sharing rules of platform::InputFile. Digests are
 * compared with fixed published values or with those of the md5sum program, run as a child process
 * on the same bytes; tests that need that program skip on a Windows build. Random data comes from
 * fixed seeds, so a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "digest/md5.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "digest/file_size.h"

namespace kvd {
namespace {

std::string HexOf(const std::string& data) {
  Md5 md5;
  md5.Update(data.data(), data.size());
  return md5.HexDigest();
}

// The digest md5sum gives for data, in upper case: an independent peer.
std::string PeerHexOf(const std::string& data) {
  test::ProcessOptions options;
  options.input = data;
  auto result = test::RunProcess({"md5sum"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // md5sum prints the 32 hex digits first, then the blanks and the name, so the cut leaves the
  // digest alone. Upper-casing it matches the form HexDigest returns.
  std::string hex = result.out.substr(0, 32);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

std::string PeerHexOfFile(const std::filesystem::path& path) {
  auto result = test::RunProcess({"md5sum", path.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string hex = result.out.substr(0, 32);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

// The same size and seed give the same bytes on every platform, because the standard fixes the
// sequence of mt19937.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  // The cast keeps the low eight bits of each draw, so zero bytes occur too and data must be
  // passed with its size, not as a C string.
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

// RFC 1321, appendix A.5 (test suite), digests in upper case.
TEST(Md5, GivesTheDigestsOfTheRfc1321Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [message, digest] : suite) EXPECT_EQ(HexOf(message), digest) << '"' << message << '"';
}

// Around the one- and two-block closings and the first full block, whole
// and in every two-piece split, against md5sum.
TEST(Md5, BlockBoundariesMatchThePeerInEverySplit) {
  if (test::kWindowsBuild) GTEST_SKIP() << "the peer, md5sum, is a Linux program a test under wine cannot start";
  // Padding adds one byte and an eight-byte length. 55 + 9 = 64 still closes in one block, while
  // 56 needs a second; 119 + 9 = 128 fills two, and 120 needs a third.
  for (std::size_t size : {55, 56, 57, 60, 62, 63, 64, 65, 119, 120, 127, 128, 129}) {
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    const std::string expected = PeerHexOf(data);
    EXPECT_EQ(HexOf(data), expected) << size << " bytes";
    // Both ends are included: at cut 0 and at cut == size one of the two pieces is empty, which
    // must change nothing.
    for (std::size_t cut = 0; cut <= size; ++cut) {
      Md5 md5;
      md5.Update(data.data(), cut);
      md5.Update(data.data() + cut, size - cut);
      // ASSERT leaves the test at the first wrong cut instead of repeating the failure for each
      // later one.
      ASSERT_EQ(md5.HexDigest(), expected) << size << " bytes cut at " << cut;
    }
  }
}

TEST(Md5, SplittingDoesNotChangeTheDigest) {
  if (test::kWindowsBuild) GTEST_SKIP() << "the peer, md5sum, is a Linux program a test under wine cannot start";
  const std::string data = RandomBytes(1000, 7);
  const std::string expected = PeerHexOf(data);

  Md5 byByte;
  for (char c : data) byByte.Update(&c, 1);
  EXPECT_EQ(byByte.HexDigest(), expected);

  Md5 uneven;  // pieces that straddle block edges in every way
  std::mt19937 gen(3);
  for (std::size_t at = 0; at < data.size();) {
    // A piece has 0 to 149 bytes, so it may be empty, stay inside a 64-byte block or cover a whole
    // one. The minimum keeps the last piece within data, and at reaches data.size() exactly, which
    // ends the loop.
    const std::size_t n = std::min<std::size_t>(gen() % 150, data.size() - at);
    uneven.Update(data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(uneven.HexDigest(), expected);
}

TEST(Md5, FinalLeavesTheMessageOpen) {
  const std::string head = RandomBytes(70, 1), tail = RandomBytes(100, 2);
  Md5 md5;
  md5.Update(head.data(), head.size());
  const auto first = md5.Final();
  // Asking twice must give the same result: padding that leaked into the running state would
  // change the second digest.
  EXPECT_EQ(md5.Final(), first);
  EXPECT_EQ(md5.HexDigest(), HexOf(head));

  // A null pointer is accepted with length zero and adds nothing to the message.
  md5.Update(nullptr, 0);
  EXPECT_EQ(md5.Final(), first);

  // The message goes on after Final as if it had not been called: 70 + 100 bytes must digest like
  // the 170 joined.
  md5.Update(tail.data(), tail.size());
  EXPECT_EQ(md5.HexDigest(), HexOf(head + tail));
  md5.Update(nullptr, 0);
  EXPECT_EQ(md5.HexDigest(), HexOf(head + tail));

  // Init drops all that was added, so the digest is that of the empty message again.
  md5.Init();
  EXPECT_EQ(md5.HexDigest(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5OfFile, MatchesThePeerAroundTheReadBufferSize) {
  if (test::kWindowsBuild) GTEST_SKIP() << "the peer, md5sum, is a Linux program a test under wine cannot start";
  test::TempDir dir;
  // Sizes one below, at and one above 8192 and 65536 catch a lost or repeated byte at the edge of
  // a read. The last, 3145745 bytes, takes many reads and ends in an odd remainder.
  for (std::size_t size : {0, 1, 8191, 8192, 8193, 16384, 65535, 65536, 65537, 3 * 1024 * 1024 + 17}) {
    const auto path = dir / ("f" + std::to_string(size));
    test::WriteFile(path, RandomBytes(size, static_cast<unsigned>(size)));
    EXPECT_EQ(MD5OfFile(path.string()), PeerHexOfFile(path)) << size << " bytes";
  }
  EXPECT_EQ(MD5OfFile((dir / "f0").string()), "D41D8CD98F00B204E9800998ECF8427E");
}

// Returns the message of a FileOpenError. If nothing is thrown, the fallback text matches no
// expected message; an exception of another type passes through and fails the test.
std::string OpenErrorOf(const std::string& name) {
  try {
    MD5OfFile(name);
  } catch (const FileOpenError& e) {
    return e.what();
  }
  return "no FileOpenError";
}

TEST(Md5OfFile, FileThatCannotBeOpenedNamesItAsPassed) {
  test::TempDir dir;
  const std::string missing = (dir / "archive" / "2024.05.17-web.tar.gz").string();
  EXPECT_EQ(OpenErrorOf(missing), "Cannot open file " + missing);
  // The name must come back unchanged, with its ".." and blank, not made absolute or normalized.
  EXPECT_EQ(OpenErrorOf("no such dir/../x y.tar.gz"), "Cannot open file no such dir/../x y.tar.gz");
  EXPECT_EQ(OpenErrorOf(""), "Cannot open file ");
  EXPECT_EQ(OpenErrorOf(dir.str()), "Cannot open file " + dir.str());

  // Root may read a file without any permission bits, so the open would succeed there.
  if (!test::IsRoot()) {
    const auto locked = dir / "secret";
    test::WriteFile(locked, "x");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(OpenErrorOf(locked.string()), "Cannot open file " + locked.string());
  }
}

TEST(Md5OfFile, FileHeldByAWriterCannotBeOpened) {
  test::TempDir dir;
  const auto path = (dir / "a.tar.gz").string();
  test::WriteFile(path, "partial");
  {
    // The inner scope closes the writer before the last check. Opening in append mode keeps the
    // content, so that check can expect the digest of "partial".
    platform::OutputFile writer;
    ASSERT_EQ(platform::Number(writer.Open(path, platform::OpenMode::kAppend)), 0);
    EXPECT_EQ(OpenErrorOf(path), "Cannot open file " + path);
  }
  EXPECT_EQ(MD5OfFile(path), HexOf("partial"));
}

// While the digest reads, other readers are welcome and writers are not.
TEST(InputFile, SharesReadingButKeepsWritersOut) {
  test::TempDir dir;
  const auto path = (dir / "a.tar.gz").string();
  test::WriteFile(path, "content");
  platform::InputFile first, second;
  ASSERT_EQ(platform::Number(first.Open(path)), 0);
  EXPECT_EQ(platform::Number(second.Open(path)), 0);
  platform::OutputFile writer;
  // Two readers do not disturb each other, but the writer is refused while they hold the file. The
  // same writer object can try again, and gets 0 once both have closed.
  EXPECT_EQ(platform::Number(writer.Open(path, platform::OpenMode::kAppend)), 32);
  EXPECT_EQ(platform::Number(first.Close()), 0);
  EXPECT_EQ(platform::Number(second.Close()), 0);
  EXPECT_EQ(platform::Number(writer.Open(path, platform::OpenMode::kAppend)), 0);
}

// Reading our own memory from address 0 fails after a successful open: a
// stand-in for a disk that fails part-way, which must not pass for the end.
TEST(Md5OfFile, ReadFailureIsAnErrorNotADigest) {
  // Where even the open fails, MD5OfFile would report that instead of a failed read, so there is
  // nothing to test.
  if (!std::ifstream("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  EXPECT_THROW(MD5OfFile("/proc/self/mem"), ReadError);
}

TEST(GetFileSize, ReportsTheTrueSizeAndZeroWhenNothingMatches) {
  test::TempDir dir;
  test::WriteFile(dir / "empty", "");
  test::WriteFile(dir / "small", std::string(8192, 'x'));
  // Sparse files: no disk space, sizes past what 32 bits hold.
  const std::pair<const char*, std::uintmax_t> sparse[] = {
      {"3e9", 3'000'000'000u}, {"4g+5", (std::uintmax_t{1} << 32) + 5}};
  for (const auto& [name, size] : sparse) {
    // resize_file needs an existing file, hence the empty one first.
    test::WriteFile(dir / name, "");
    std::filesystem::resize_file(dir / name, size);
  }
  // Symbolic links cannot be made under wine.
  if (!test::kWindowsBuild) std::filesystem::create_symlink(dir / "small", dir / "link");

  // Sizes cut to 32 bits would show here: 4294967301 would become 5, and 3000000000 would turn
  // into -1294967296 as a signed number.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"empty", 0},
      {"small", 8192},
      {"3e9", 3'000'000'000},
      {"4g+5", 4'294'967'301},
      {"link", 8192},
      {"missing", 0},
      {"missing/deeper", 0},
      {"", 0},  // the folder itself
  };
  for (const auto& [name, size] : cases) {
    if (test::kWindowsBuild && name == "link") continue;
    // Zero stands for an empty file, a missing path and a folder alike, so a caller cannot tell
    // them apart by the size.
    EXPECT_EQ(GetFileSize((dir / name).string()), size) << name;
  }
  // The bare empty name, unlike the "" case above, which is joined to the folder first.
  EXPECT_EQ(GetFileSize(""), 0);
}

}  // namespace
}  // namespace kvd
