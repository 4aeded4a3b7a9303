#include "digest/gzip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "digest/crc32.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// Text shaped like a night's index: paths, sizes and times, repetitive
// enough for long matches, varied enough for dynamic codes.
std::string IndexText(std::size_t lines) {
  std::mt19937 gen(7);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "home/user" + std::to_string(gen() % 20) + "/projects/p" + std::to_string(gen() % 300) + "/file_" +
            std::to_string(i) + ".txt\t" + std::to_string(gen() % 1000000) + "\t2024.03." +
            std::to_string(10 + gen() % 20) + "\n";
  }
  return text;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

// The real compressor's output for data: the peer whose files kvd reads.
// The data goes through a file: RunProcess writes all of its input before
// it reads any output, which stalls once both pipes are full.
std::string Compressed(const std::vector<std::string>& argv, const std::string& data) {
  test::TempDir dir;
  test::WriteFile(dir / "data", data);
  std::vector<std::string> withFile = argv;
  withFile.push_back((dir / "data").string());
  const auto result = test::RunProcess(withFile);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

std::string GzipOf(const std::string& data, const std::string& level = "-6") {
  return Compressed({"gzip", "-n", "-c", level}, data);
}

// Everything the reader hands on, the data fed in pieces of `piece` bytes
// (0: whole). Raises what the reader raises.
std::string Inflate(const std::string& gz, std::size_t piece = 0, std::uint64_t limit = std::uint64_t{1} << 32) {
  std::string out;
  GzipReader reader([&](std::string_view s) { out += s; }, {limit, "the index"});
  if (piece == 0) {
    reader.Feed(gz);
  } else {
    for (std::size_t at = 0; at < gz.size(); at += piece) reader.Feed(std::string_view(gz).substr(at, piece));
  }
  reader.Finish();
  EXPECT_EQ(reader.OutputSize(), out.size());
  return out;
}

// The message of the GzipError the data raises, or "" when it reads.
std::string RefusalOf(const std::string& gz, std::size_t piece = 0) {
  try {
    Inflate(gz, piece);
  } catch (const GzipError& e) {
    return e.what();
  }
  return "";
}

TEST(Crc32Update, GivesTheCheckValueOfTheCatalogueAndChainsOverPieces) {
  // The CRC catalogue's check value of CRC-32/ISO-HDLC (the gzip CRC).
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);
  const std::string data = RandomBytes(1000, 3);
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
    EXPECT_EQ(Crc32Update(Crc32Update(0, data.data(), cut), data.data() + cut, data.size() - cut),
              Crc32Update(0, data.data(), data.size()))
        << cut;
  }
}

// Each form the real tools write, read whole and a byte at a time.
TEST(GzipReader, ReadsWhatGzipAndPigzWriteWholeAndByteByByte) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string text = IndexText(20000);
  const std::string small = IndexText(800);
  const std::string random = RandomBytes(200000, 1);
  const std::string mixed = small + RandomBytes(70000, 2) + small;
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string data;
  } cases[] = {
      {"gzip -1", {"gzip", "-n", "-c", "-1"}, text},
      {"gzip -6", {"gzip", "-n", "-c", "-6"}, text},
      {"gzip -9", {"gzip", "-n", "-c", "-9"}, text},
      {"gzip with the name", {"gzip", "-c"}, text},
      {"pigz", {"pigz", "-c"}, text},
      {"pigz -11 (zopfli's codes)", {"pigz", "-n", "-c", "-11"}, small},
      {"gzip of random bytes (stored blocks)", {"gzip", "-n", "-c"}, random},
      {"gzip of text, random bytes and text (stored between coded blocks)", {"gzip", "-n", "-c"}, mixed},
      {"gzip of a short text (a fixed-code block)", {"gzip", "-n", "-c"}, "hello, hello, hello index"},
      {"gzip of nothing", {"gzip", "-n", "-c"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gz = Compressed(c.argv, c.data);
    EXPECT_EQ(Inflate(gz), c.data);
    EXPECT_EQ(Inflate(gz, 1), c.data);
    EXPECT_EQ(Inflate(gz, 4093), c.data);
  }
}

TEST(GzipReader, ReadsMembersInSequenceAndRefusesOtherDataAfterTheEnd) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string a = IndexText(3000), b = "second night\n";
  const std::string both = GzipOf(a) + GzipOf("") + GzipOf(b, "-1");
  EXPECT_EQ(Inflate(both), a + b);
  EXPECT_EQ(Inflate(both, 1), a + b);
  EXPECT_EQ(RefusalOf(GzipOf(a) + "x"), "the index has data after its end that is not gzip data");
  EXPECT_EQ(RefusalOf(GzipOf(a) + std::string(4, '\0')), "the index has data after its end that is not gzip data");
  EXPECT_EQ(RefusalOf(GzipOf(a) + "\x1f"), "the index is cut short after " + std::to_string(GzipOf(a).size() + 1) +
                                                " bytes");
}

TEST(GzipReader, RefusesEveryCutAndEmptyInput) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  EXPECT_EQ(RefusalOf(""), "the index is empty");
  const std::string gz = GzipOf(IndexText(2000));
  for (std::size_t cut = 1; cut < gz.size(); cut += 97) {
    EXPECT_EQ(RefusalOf(gz.substr(0, cut)), "the index is cut short after " + std::to_string(cut) + " bytes");
  }
  EXPECT_NE(RefusalOf(gz.substr(0, gz.size() - 1), 1), "");
}

// A flipped byte is refused, unless it lies where nothing is checked: the
// header's FTEXT hint, time, compressor flags and system, and the unused
// bits after the last code.
TEST(GzipReader, RefusesFlippedBytesOrReadsThemRight) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string text = IndexText(100) + RandomBytes(1000, 9);
  const std::string gz = GzipOf(text);
  for (std::size_t at = 0; at < gz.size(); ++at) {
    const bool unchecked = (at >= 3 && at < 10) || at == gz.size() - 9;
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string bad = gz;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      bool refused = false;
      try {
        EXPECT_EQ(Inflate(bad, at % 2 ? 0 : 61), text) << "flip at " << at;
      } catch (const GzipError&) {
        refused = true;
      }
      EXPECT_TRUE(refused || unchecked) << "flip " << int{mask} << " at " << at;
    }
  }
}

TEST(GzipReader, RefusesAWrongTrailerOrHeaderWithItsReason) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string gz = GzipOf(IndexText(100));
  auto with = [&](std::size_t at, char value) {
    std::string bad = gz;
    bad[at] = value;
    return bad;
  };
  const std::size_t crcAt = gz.size() - 8, sizeAt = gz.size() - 4;
  EXPECT_EQ(RefusalOf(with(crcAt, static_cast<char>(gz[crcAt] + 1))),
            "the check of the index does not match its data (CRC-32)");
  EXPECT_EQ(RefusalOf(with(sizeAt, static_cast<char>(gz[sizeAt] + 1))),
            "the length check of the index does not match its data (ISIZE)");
  EXPECT_EQ(RefusalOf(with(0, 'P')), "the index is not gzip data");
  EXPECT_EQ(RefusalOf("PK\x03\x04 not gzip at all"), "the index is not gzip data");
  EXPECT_EQ(RefusalOf(with(2, 7)), "the index uses compression method 7, not deflate");
  EXPECT_EQ(RefusalOf(with(3, 0x20)), "the index has a gzip header with reserved flags set");
}

// FEXTRA, FNAME, FCOMMENT and FHCRC, which gzip itself does not write.
TEST(GzipReader, SkipsEveryOptionalHeaderFieldAndChecksTheHeaderCrc) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string text = IndexText(50);
  const std::string plain = GzipOf(text);
  std::string header = plain.substr(0, 10);
  header[3] = 0x1E;  // FEXTRA | FNAME | FCOMMENT | FHCRC
  header += std::string("\x05\x00", 2) + "ab\0cd" + std::string("night.idx\0", 10) + std::string("a comment\0", 10);
  const std::uint32_t crc = Crc32Update(0, header.data(), header.size());
  const std::string check{static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF)};
  const std::string full = header + check + plain.substr(10);
  EXPECT_EQ(Inflate(full), text);
  EXPECT_EQ(Inflate(full, 1), text);
  std::string bad = header + check + plain.substr(10);
  bad[header.size()] = static_cast<char>(bad[header.size()] ^ 1);
  EXPECT_EQ(RefusalOf(bad), "the header check of the index does not match its header");
}

TEST(GzipReader, RefusesOutputPastTheLimitBeforeHandingItOn) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  const std::string zeros(3 << 20, '\0');
  const std::string gz = GzipOf(zeros, "-9");
  ASSERT_LT(gz.size(), 8000u);
  EXPECT_EQ(Inflate(gz, 0, zeros.size()), zeros);
  std::uint64_t handed = 0;
  GzipReader reader([&](std::string_view s) { handed += s.size(); }, {1 << 20, "the index"});
  try {
    reader.Feed(gz);
    reader.Finish();
    FAIL() << "read past the limit";
  } catch (const GzipLimitError& e) {
    EXPECT_STREQ(e.what(), "the index unpacks to more than 1048576 bytes, the most allowed");
  }
  EXPECT_LE(handed, 1u << 20);
  EXPECT_THROW(reader.Feed(""), GzipError);
}

// Raw deflate bits, first bit first, as RFC 1951 packs them.
class DeflateBits {
 public:
  DeflateBits& Put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1);
    return *this;
  }
  // A Huffman code, sent from its most significant bit.
  DeflateBits& Code(unsigned code, unsigned length) {
    for (unsigned i = length; i-- > 0;) PutBit((code >> i) & 1);
    return *this;
  }
  // In a gzip member with a trailer that would match nothing.
  std::string Member() const {
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + bytes_ + std::string(8, '\0');
  }

 private:
  void PutBit(unsigned bit) {
    if (used_ % 8 == 0) bytes_ += '\0';
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << (used_ % 8)));
    ++used_;
  }
  std::string bytes_;
  unsigned used_ = 0;
};

// A dynamic block's start: final, type 2, and the counts.
DeflateBits Dynamic(unsigned literals, unsigned distances, unsigned codeLengthCodes) {
  DeflateBits bits;
  bits.Put(1, 1).Put(2, 2).Put(literals - 257, 5).Put(distances - 1, 5).Put(codeLengthCodes - 4, 4);
  return bits;
}

TEST(GzipReader, RefusesDamagedDeflateStreamsWithTheirReason) {
  // In the fixed code, literal 'a' is 0x30 + 0x61 in 8 bits, length 3 is
  // symbol 257 in 7 bits (1), distance codes are 5 bits.
  const DeflateBits farBack = DeflateBits().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(1, 5);
  const DeflateBits distance30 = DeflateBits().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(30, 5);
  const DeflateBits length286 = DeflateBits().Put(1, 1).Put(1, 2).Code(0xC6, 8);
  const DeflateBits type3 = DeflateBits().Put(1, 1).Put(3, 2);
  const DeflateBits storedLength = DeflateBits().Put(1, 1).Put(0, 2).Put(0, 5).Put(5, 16).Put(0xFFFF, 16);
  // Code length codes 16, 17, 18 of one bit each: three one-bit codes.
  const DeflateBits overSubscribed = Dynamic(257, 1, 4).Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 3);
  // Only code length 0, of two bits.
  const DeflateBits incomplete = Dynamic(257, 1, 4).Put(0, 3).Put(0, 3).Put(0, 3).Put(2, 3);
  // Code length codes 0 (code 0) and 16 (code 1), one bit each.
  const DeflateBits repeatFirst = Dynamic(257, 1, 4).Put(1, 3).Put(0, 3).Put(0, 3).Put(1, 3).Code(1, 1);
  // Code length codes 0 (code 0) and 18 (code 1): 138 zeros twice.
  const DeflateBits pastEnd =
      Dynamic(257, 1, 4).Put(0, 3).Put(0, 3).Put(1, 3).Put(1, 3).Code(1, 1).Put(127, 7).Code(1, 1).Put(127, 7);
  // 138 + 120 zeros: every length 0, the end-of-block code's too.
  const DeflateBits noEnd =
      Dynamic(257, 1, 4).Put(0, 3).Put(0, 3).Put(1, 3).Put(1, 3).Code(1, 1).Put(127, 7).Code(1, 1).Put(109, 7);
  // Code length codes 1 (code 0) and 18 (code 1); 256 zeros, then four
  // one-bit literal/length codes.
  DeflateBits literalsOver = Dynamic(259, 1, 18).Put(0, 3).Put(0, 3).Put(1, 3);
  for (int i = 3; i < 17; ++i) literalsOver.Put(0, 3);
  literalsOver.Put(1, 3).Code(1, 1).Put(127, 7).Code(1, 1).Put(107, 7);
  for (int i = 0; i < 4; ++i) literalsOver.Code(0, 1);
  const DeflateBits tooMany = DeflateBits().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4);

  const struct {
    const char* name;
    const DeflateBits& bits;
    std::string reason;
  } cases[] = {
      {"distance before the start", farBack, "a distance reaches back before the start of the data"},
      {"distance code 30", distance30, "an invalid distance code"},
      {"length code 286", length286, "an invalid literal/length code"},
      {"block type 3", type3, "a block has the reserved type 3"},
      {"stored length", storedLength, "a stored block's length and its complement differ"},
      {"over-subscribed", overSubscribed, "a code set is over-subscribed (code lengths)"},
      {"incomplete", incomplete, "a code set is incomplete (code lengths)"},
      {"repeat first", repeatFirst, "a code length repeat comes before any length"},
      {"repeat past the end", pastEnd, "a code length repeat runs past the last code"},
      {"no end of block", noEnd, "a block has no end-of-block code"},
      {"literal codes over-subscribed", literalsOver, "a code set is over-subscribed (literals and lengths)"},
      {"287 literal/length codes", tooMany, "a block declares more codes than deflate has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gz = c.bits.Member();
    for (std::size_t piece : {0u, 1u}) {
      const std::string refusal = RefusalOf(gz, piece);
      EXPECT_EQ(refusal.substr(0, 29), "the index is damaged at byte ") << refusal;
      EXPECT_EQ(refusal.substr(refusal.find(": ") + 2), c.reason);
    }
  }
}

TEST(GzipReader, ReadGzipFileNamesTheFileInItsMessages) {
  if (test::kWindowsBuild) GTEST_SKIP() << "needs gzip and pigz";
  test::TempDir dir;
  const std::string text = IndexText(30000);
  const std::string gz = GzipOf(text);
  test::WriteFile(dir / "night.gz", gz);
  test::WriteFile(dir / "cut.gz", gz.substr(0, gz.size() / 2));
  std::string out;
  ReadGzipFile((dir / "night.gz").string(), [&](std::string_view s) { out += s; });
  EXPECT_EQ(out, text);
  const std::string cut = (dir / "cut.gz").string();
  try {
    ReadGzipFile(cut, [](std::string_view) {});
    FAIL() << "read a cut file";
  } catch (const GzipError& e) {
    EXPECT_EQ(std::string(e.what()), "\"" + cut + "\" is cut short after " + std::to_string(gz.size() / 2) + " bytes");
  }
  EXPECT_THROW(ReadGzipFile((dir / "missing.gz").string(), [](std::string_view) {}), FileOpenError);
}

}  // namespace
}  // namespace kvd
