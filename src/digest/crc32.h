// CRC-32 as gzip, zip and PNG use it (IEEE 802.3 polynomial, reflected,
// initial value and final xor all ones), computed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvd {

class Crc32 {
 public:
  void Update(const void* data, std::size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  std::uint32_t Value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t Crc32Of(std::string_view data);

}  // namespace kvd
