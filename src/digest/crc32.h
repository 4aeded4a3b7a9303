// CRC-32 as gzip, zip and PNG use it (IEEE 802.3 polynomial, reflected),
// computed incrementally: feed the value returned for one piece into the
// call for the next. The check of "123456789" is 0xCBF43926.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvd {

// The CRC-32 of the bytes so far followed by data; crc is 0 for a new
// message. The pre- and post-inversion are done inside, so pieces chain.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace kvd
