/*
 * Checks the gzip writer from three sides: a real gzip must read its streams back, fixed parts of
 * the format must hold, and the calls must keep their contract. Compress gathers what one writer
 * hands its sink into a string, and ExpectGzipReads gives such a string to gzip and compares the
 * content. The input makers take a seed, so a failing input comes back on the next run. Tests on
 * the fixture need the gzip program and are skipped without it; the others run without that tool.
 */
#include "digest/gzip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "digest/crc32.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// pieceSize 0 passes the input in one Write; otherwise substr shortens the last piece to what is
// left. pieces, if given, receives the size of each sink call, not of each Write.
std::string Compress(std::string_view input, std::size_t pieceSize = 0, std::vector<std::size_t>* pieces = nullptr) {
  std::string out;
  GzipWriter gz([&](std::string_view bytes) {
    out += bytes;
    if (pieces) pieces->push_back(bytes.size());
  });
  if (pieceSize == 0) {
    gz.Write(input);
  } else {
    for (std::size_t i = 0; i < input.size(); i += pieceSize) gz.Write(input.substr(i, pieceSize));
  }
  gz.Finish();
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Lines as the nightly index has them: few nights, sizes and times of all
// lengths, paths sharing long prefixes with their neighbours.
std::string IndexLines(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* const kNames[] = {"docs", "src", "photos", "2023", "projects", "mail", "archive",
                                       "Invoices", "backup", "data", "notes", "reports"};
  std::vector<std::string> dirs = {"home/alice"};
  std::string out;
  // Only whole lines are added, so the result can run past size by part of a line.
  while (out.size() < size) {
    // The depth stays between 1 and 8: the pop below needs two entries, so home/alice is never
    // removed.
    if (random() % 8 == 0 && dirs.size() < 8) dirs.push_back(kNames[random() % 12]);
    if (random() % 9 == 0 && dirs.size() > 1) dirs.pop_back();
    std::string path;
    for (const std::string& d : dirs) path += d + "/";
    path += "file_" + std::to_string(random() % 5000) + (random() % 2 ? ".txt" : ".jpg");
    // The inner draw shifts by 0 to 29, so the modulus is at least 1. A shift of 10 gives sizes 0
    // to 1023, a shift of 0 always gives 0.
    out += "2027.01.0" + std::to_string(1 + random() % 4) + " " + std::to_string(random() % (1u << (random() % 30))) +
           " " + std::to_string(1600000000 + random() % 100000000) + " " + path + "\n";
  }
  return out;
}

test::ProcessResult RunGzip(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {"gzip"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProcessOptions options;
  options.input = input;
  return test::RunProcess(argv, options);
}

class GzipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::kWindowsBuild || !test::OnPath("gzip")) GTEST_SKIP() << "needs Debian's gzip";
  }

  // What gzip -dc makes of our stream, and that gzip -t passes it. From a
  // file: gzip stops reading a stream it finds broken.
  static void ExpectGzipReads(const std::string& input, const std::string& compressed) {
    test::TempDir dir;
    const std::string path = (dir / "stream.gz").string();
    test::WriteFile(path, compressed);
    const auto tested = RunGzip({"-t", path}, "");
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    const auto result = RunGzip({"-dc", path}, "");
    // ASSERT leaves this helper only, so a caller looping over cases goes on with its next one.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out.size(), input.size());
    // Compared as a bool: EXPECT_EQ would print megabytes of content on a failure.
    EXPECT_TRUE(result.out == input) << "the content differs";
  }
};

TEST_F(GzipWriterTest, GzipReadsBackEveryKindOfInput) {
  const std::string text = IndexLines(300000, 1);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"three bytes, too short to hash", "abc"},
      // Distance 1 for 258 bytes at a time: each match overlaps itself.
      {"a long run of one byte", std::string(3000000, 'a')},
      {"random bytes, stored blocks", RandomBytes(1000000, 2)},
      {"every byte value", [] {
         std::string s;
         // 7 shares no factor with 256, so each stretch of 256 bytes holds every value once: 0, 7,
         // ... 252, 3, ...
         for (int i = 0; i < 70000; ++i) s += static_cast<char>(i * 7 % 256);
         return s;
       }()},
      {"text, then random bytes, then text", text + RandomBytes(200000, 3) + text},
      {"skewed literals", [] {
         // Byte b occurs about fib(b) times, in an order that leaves few repeats.
         std::string s;
         std::uint64_t a = 1, b = 1;
         // The counts run 1, 1, 2, 3, 5 and on to 75025 for 25 distinct bytes. A plain Huffman
         // code over them would reach 24 bits, past deflate's limit of 15, so code lengths have to
         // be capped.
         for (int c = 0; c < 25; ++c, b = a + b, a = b - a) s.append(a, static_cast<char>(c * 9 + 1));
         std::mt19937 random(8);
         std::shuffle(s.begin(), s.end(), random);
         return s;
       }()},
      {"a match just out of the window's reach", [] {
         // Runs between the copies, so no other hash takes the head's slot.
         const std::string head = RandomBytes(1000, 4);
         // The second copy starts 1000 + 31768 = 32768 bytes after the first, the largest distance
         // deflate can express; the third starts 41000 after the second, beyond it.
         return head + std::string(32768 - 1000, 'y') + head + std::string(40000, 'z') + head;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectGzipReads(c.input, Compress(c.input));
  }
}

// The index's own kind of text at size, also against gzip -1's output: the
// speed bought must not cost more than 1.3 times its size.
TEST_F(GzipWriterTest, IndexLinesCompressLikeGzipFast) {
  const std::string input = IndexLines(10 * 1000 * 1000, 9);
  const std::string compressed = Compress(input);
  ExpectGzipReads(input, compressed);
  const auto peer = RunGzip({"-1", "-c"}, input);
  ASSERT_EQ(peer.exitCode, 0);
  // Multiplied before dividing to keep the fraction: a peer of 1001 bytes gives a limit of 1301.
  EXPECT_LT(compressed.size(), peer.out.size() * 13 / 10)
      << "ours " << compressed.size() << ", gzip -1 " << peer.out.size();
}

TEST(GzipWriter, OutputDoesNotDependOnHowInputIsCut) {
  const std::string input = IndexLines(400000, 11) + RandomBytes(100000, 12) + std::string(50000, ' ');
  const std::string whole = Compress(input);
  // From one Write per byte to three Writes for the whole input.
  for (std::size_t piece : {1, 41, 4096, 200000}) {
    EXPECT_TRUE(Compress(input, piece) == whole) << "pieces of " << piece;
  }
}

// No name, mtime 0, OS unknown; CRC-32 and the size at the end (RFC 1952).
TEST(GzipWriter, HeaderAndTrailerAreTheSameEverywhere) {
  const std::string input = IndexLines(100000, 13);
  const std::string out = Compress(input);
  // Header and trailer take 10 + 8 bytes; this also keeps the offsets below inside the string.
  ASSERT_GT(out.size(), 18u);
  // The length is passed because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  EXPECT_EQ(out.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  std::uint32_t trailer[2];
  // The trailer is little-endian, so reading it straight into integers relies on a host of the
  // same byte order.
  std::memcpy(trailer, out.data() + out.size() - 8, 8);
  EXPECT_EQ(trailer[0], Crc32Of(input));
  EXPECT_EQ(trailer[1], input.size());
}

TEST(GzipWriter, SinkGetsPiecesOfAtLeast64KiB) {
  std::vector<std::size_t> pieces;
  // Random bytes do not shrink, so about 1 MB reaches the sink, enough for several pieces although
  // each Write brings only 1000 bytes.
  Compress(RandomBytes(1000000, 14), 1000, &pieces);
  ASSERT_GT(pieces.size(), 2u);
  // The last piece is exempt: it is whatever remained at Finish.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i], 64u * 1024) << "piece " << i;
}

TEST(GzipWriter, RefusesInputAfterTheEnd) {
  GzipWriter gz([](std::string_view) {});
  gz.Write("a");
  gz.Finish();
  EXPECT_THROW(gz.Write("b"), std::logic_error);
  // A second Finish is an error too, not a call without effect.
  EXPECT_THROW(gz.Finish(), std::logic_error);
}

TEST_F(GzipWriterTest, FileIsOwnerOnlyAndReadsBack) {
  test::TempDir dir;
  const std::string path = (dir / "index.gz").string();
  const std::string input = IndexLines(200000, 15);
  GzipFile file(path);
  for (std::size_t i = 0; i < input.size(); i += 50) file.Write(std::string_view(input).substr(i, 50));
  // The file object lives on to the end of the test, so it has to be closed here before its
  // content is read.
  file.Close();
  namespace fs = std::filesystem;
  // The mask drops the set-id and sticky bits; the nine permission bits must match exactly.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ExpectGzipReads(input, test::ReadFile(path));
}

TEST(GzipFile, RaisesInOutErrorNamingTheFile) {
  test::TempDir dir;
  const std::string missing = (dir / "no-such-folder" / "index.gz").string();
  try {
    GzipFile file(missing);
    // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
    FAIL() << "opened a file in a missing folder";
  } catch (const InOutError& e) {
    EXPECT_EQ(e.Code(), platform::ErrorCode::kPathNotFound);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kvd
