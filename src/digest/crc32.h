// CRC-32 as gzip, zip and PNG use it (IEEE 802.3 polynomial, reflected,
// initial value and final xor all ones), computed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvd {

class Crc32 {
 public:
  Crc32() = default;
  // Goes on from a value already taken of the bytes before.
  explicit Crc32(std::uint32_t value) : state_(~value) {}
  void Update(const void* data, std::size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  std::uint32_t Value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t Crc32Of(std::string_view data);

// crc (0 before the first byte) continued over data.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace kvd
