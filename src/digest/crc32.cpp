/*
 * Computes CRC-32 from tables built at compile time: eight bytes per step on little-endian
 * machines, singly for the rest. Both free functions run through Crc32, whose values chain from
 * piece to piece.
 */
#include "digest/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace kvd {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // 0x04C11DB7 reflected

// Slicing by eight: table k holds the CRC of a byte followed by k zero
// bytes, so eight table look-ups advance the state by eight input bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    // Appends one zero byte to the previous table's entry, the same step Update's byte loop takes
    // for input 0.
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

void Crc32::Update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = state_;
  if constexpr (std::endian::native == std::endian::little) {
    for (; size >= 8; size -= 8, p += 8) {
      std::uint32_t lo;
      std::uint32_t hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + 4, 4);
      // The state overlaps only the first four bytes. Byte 0 has seven bytes after it, so it uses
      // table 7; byte 7 uses table 0.
      lo ^= c;
      c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
  }
  // Of 19 bytes, three are left here on little-endian, all 19 elsewhere.
  for (; size > 0; --size, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  state_ = c;
}

std::uint32_t Crc32Of(std::string_view data) {
  Crc32 crc;
  crc.Update(data);
  return crc.Value();
}

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  Crc32 c(crc);
  c.Update(data, size);
  return c.Value();
}

}  // namespace kvd
