// SHA-256 (FIPS 180-4) of a byte string in memory: what SSH host key
// fingerprints are made of. Small inputs only; no file reading.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kvd {

std::array<std::uint8_t, 32> Sha256(std::string_view data);

}  // namespace kvd
