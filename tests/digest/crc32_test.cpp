#include "digest/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kvd {
namespace {

// The check value of CRC-32/ISO-HDLC in Greg Cook's catalogue of
// parametrised CRC algorithms ("123456789"), the empty message, and the
// pangram of the Wikipedia article on CRC-32's worked examples.
TEST(Crc32, KnownAnswers) {
  EXPECT_EQ(Crc32Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32Of(""), 0u);
  EXPECT_EQ(Crc32Of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// The eight-byte steps against one bit at a time, for every split of the
// input, so unaligned starts and the byte-wise tail both count.
TEST(Crc32, PiecesOfAnySizeGiveTheBitwiseValue) {
  std::mt19937 random(7);
  std::string data(300, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::uint32_t bitwise = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    bitwise ^= c;
    for (int k = 0; k < 8; ++k) bitwise = (bitwise & 1) ? 0xEDB88320u ^ (bitwise >> 1) : bitwise >> 1;
  }
  bitwise = ~bitwise;
  for (std::size_t cut = 0; cut <= data.size(); cut += 7) {
    Crc32 crc;
    crc.Update(std::string_view(data).substr(0, cut));
    crc.Update(std::string_view(data).substr(cut));
    EXPECT_EQ(crc.Value(), bitwise) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace kvd
