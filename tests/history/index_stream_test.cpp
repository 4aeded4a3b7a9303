/*
 * Runs an index stream against files in a temporary folder and reads them back through the gzip
 * reader, so the tests compare the text and not the compressed bytes. The calls follow one order:
 * Take for the listing, EndListing, Write for the tail, then Close before the file is read.
 */
#include "history/index_stream.h"

#include <gtest/gtest.h>

#include "digest/gzip_reader.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kvd {
namespace {

TEST(IndexStream, WritesTheHeadEveryTextInOrderAndTheTail) {
  test::TempDir dir;
  const std::string path = (dir / "n.index.gz").string();
  std::string expected = "head\n";
  {
    IndexStream stream(path, "head\n");
    // About 2 MB in 2000 texts of 1001 bytes; the letter changes each round, so swapped neighbours
    // would show.
    for (int i = 0; i < 2000; ++i) {
      std::string text = std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
      expected += text;
      stream.Take(text);
      EXPECT_TRUE(text.empty());
    }
    stream.EndListing();
    stream.Write("tail\n");
    stream.Close();
  }
  expected += "tail\n";
  std::string read;
  ReadGzipFile(path, [&](std::string_view piece) { read.append(piece); });
  EXPECT_EQ(read, expected);
}

TEST(IndexStream, MakesItsFileEvenWithNothingTakenAndRaisesWhenItCannot) {
  test::TempDir dir;
  {
    IndexStream stream((dir / "empty.gz").string(), "head\n");
    stream.EndListing();
    stream.Close();
  }
  std::string read;
  ReadGzipFile((dir / "empty.gz").string(), [&](std::string_view piece) { read.append(piece); });
  EXPECT_EQ(read, "head\n");
  // The folder "missing" is not made; the error is expected from Take, not from the constructor.
  IndexStream nowhere((dir / "missing" / "x.gz").string(), "head\n");
  std::string text = "a\n";
  EXPECT_THROW(nowhere.Take(text), InOutError);
}

}  // namespace
}  // namespace kvd
