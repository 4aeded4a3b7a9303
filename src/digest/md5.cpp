#include "digest/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/file_read.h"
#include "utils/errors.h"
#include "utils/terminate_request.h"

namespace kvd {

namespace {

using u32 = std::uint32_t;

// Message words are read straight from the caller's bytes, little-endian.
inline u32 Word(const std::uint8_t* p, int i) {
  p += 4 * i;
  if constexpr (std::endian::native == std::endian::little) {
    u32 w;
    std::memcpy(&w, p, 4);
    return w;
  } else {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
  }
}

// MD5 is one long chain of dependent steps; its speed is the length of that
// chain. Each step below adds everything that does not depend on b (the
// value the previous step just made) first, so only the last few operations
// wait for it.

inline void StepF(u32& a, u32 b, u32 c, u32 d, u32 m, int s, u32 k) {
  a += m + k;
  a += d ^ (b & (c ^ d));
  a = std::rotl(a, s) + b;
}

// G = (b & d) | (c & ~d); the two halves never share a bit, so they can be
// added separately, and c & ~d joins before b is known.
inline void StepG(u32& a, u32 b, u32 c, u32 d, u32 m, int s, u32 k) {
  a += m + k + (c & ~d);
  a += b & d;
  a = std::rotl(a, s) + b;
}

inline void StepH(u32& a, u32 b, u32 c, u32 d, u32 m, int s, u32 k) {
  a += m + k;
  a += b ^ (c ^ d);
  a = std::rotl(a, s) + b;
}

inline void StepI(u32& a, u32 b, u32 c, u32 d, u32 m, int s, u32 k) {
  a += m + k;
  a += c ^ (b | ~d);
  a = std::rotl(a, s) + b;
}

// RFC 1321's compression function over whole blocks; the state stays in
// registers from one block to the next.
void Transform(u32 state[4], const std::uint8_t* p, std::size_t blocks) {
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    const u32 a0 = a, b0 = b, c0 = c, d0 = d;

    // Word order, shift amounts and constants: RFC 1321, section 3.4.
    StepF(a, b, c, d, Word(p, 0), 7, 0xd76aa478);
    StepF(d, a, b, c, Word(p, 1), 12, 0xe8c7b756);
    StepF(c, d, a, b, Word(p, 2), 17, 0x242070db);
    StepF(b, c, d, a, Word(p, 3), 22, 0xc1bdceee);
    StepF(a, b, c, d, Word(p, 4), 7, 0xf57c0faf);
    StepF(d, a, b, c, Word(p, 5), 12, 0x4787c62a);
    StepF(c, d, a, b, Word(p, 6), 17, 0xa8304613);
    StepF(b, c, d, a, Word(p, 7), 22, 0xfd469501);
    StepF(a, b, c, d, Word(p, 8), 7, 0x698098d8);
    StepF(d, a, b, c, Word(p, 9), 12, 0x8b44f7af);
    StepF(c, d, a, b, Word(p, 10), 17, 0xffff5bb1);
    StepF(b, c, d, a, Word(p, 11), 22, 0x895cd7be);
    StepF(a, b, c, d, Word(p, 12), 7, 0x6b901122);
    StepF(d, a, b, c, Word(p, 13), 12, 0xfd987193);
    StepF(c, d, a, b, Word(p, 14), 17, 0xa679438e);
    StepF(b, c, d, a, Word(p, 15), 22, 0x49b40821);

    StepG(a, b, c, d, Word(p, 1), 5, 0xf61e2562);
    StepG(d, a, b, c, Word(p, 6), 9, 0xc040b340);
    StepG(c, d, a, b, Word(p, 11), 14, 0x265e5a51);
    StepG(b, c, d, a, Word(p, 0), 20, 0xe9b6c7aa);
    StepG(a, b, c, d, Word(p, 5), 5, 0xd62f105d);
    StepG(d, a, b, c, Word(p, 10), 9, 0x02441453);
    StepG(c, d, a, b, Word(p, 15), 14, 0xd8a1e681);
    StepG(b, c, d, a, Word(p, 4), 20, 0xe7d3fbc8);
    StepG(a, b, c, d, Word(p, 9), 5, 0x21e1cde6);
    StepG(d, a, b, c, Word(p, 14), 9, 0xc33707d6);
    StepG(c, d, a, b, Word(p, 3), 14, 0xf4d50d87);
    StepG(b, c, d, a, Word(p, 8), 20, 0x455a14ed);
    StepG(a, b, c, d, Word(p, 13), 5, 0xa9e3e905);
    StepG(d, a, b, c, Word(p, 2), 9, 0xfcefa3f8);
    StepG(c, d, a, b, Word(p, 7), 14, 0x676f02d9);
    StepG(b, c, d, a, Word(p, 12), 20, 0x8d2a4c8a);

    StepH(a, b, c, d, Word(p, 5), 4, 0xfffa3942);
    StepH(d, a, b, c, Word(p, 8), 11, 0x8771f681);
    StepH(c, d, a, b, Word(p, 11), 16, 0x6d9d6122);
    StepH(b, c, d, a, Word(p, 14), 23, 0xfde5380c);
    StepH(a, b, c, d, Word(p, 1), 4, 0xa4beea44);
    StepH(d, a, b, c, Word(p, 4), 11, 0x4bdecfa9);
    StepH(c, d, a, b, Word(p, 7), 16, 0xf6bb4b60);
    StepH(b, c, d, a, Word(p, 10), 23, 0xbebfbc70);
    StepH(a, b, c, d, Word(p, 13), 4, 0x289b7ec6);
    StepH(d, a, b, c, Word(p, 0), 11, 0xeaa127fa);
    StepH(c, d, a, b, Word(p, 3), 16, 0xd4ef3085);
    StepH(b, c, d, a, Word(p, 6), 23, 0x04881d05);
    StepH(a, b, c, d, Word(p, 9), 4, 0xd9d4d039);
    StepH(d, a, b, c, Word(p, 12), 11, 0xe6db99e5);
    StepH(c, d, a, b, Word(p, 15), 16, 0x1fa27cf8);
    StepH(b, c, d, a, Word(p, 2), 23, 0xc4ac5665);

    StepI(a, b, c, d, Word(p, 0), 6, 0xf4292244);
    StepI(d, a, b, c, Word(p, 7), 10, 0x432aff97);
    StepI(c, d, a, b, Word(p, 14), 15, 0xab9423a7);
    StepI(b, c, d, a, Word(p, 5), 21, 0xfc93a039);
    StepI(a, b, c, d, Word(p, 12), 6, 0x655b59c3);
    StepI(d, a, b, c, Word(p, 3), 10, 0x8f0ccc92);
    StepI(c, d, a, b, Word(p, 10), 15, 0xffeff47d);
    StepI(b, c, d, a, Word(p, 1), 21, 0x85845dd1);
    StepI(a, b, c, d, Word(p, 8), 6, 0x6fa87e4f);
    StepI(d, a, b, c, Word(p, 15), 10, 0xfe2ce6e0);
    StepI(c, d, a, b, Word(p, 6), 15, 0xa3014314);
    StepI(b, c, d, a, Word(p, 13), 21, 0x4e0811a1);
    StepI(a, b, c, d, Word(p, 4), 6, 0xf7537e82);
    StepI(d, a, b, c, Word(p, 11), 10, 0xbd3af235);
    StepI(c, d, a, b, Word(p, 2), 15, 0x2ad7d2bb);
    StepI(b, c, d, a, Word(p, 9), 21, 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void StoreLE(std::uint8_t* p, u32 v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

}  // namespace

void CustomMd5::Init() {
  countLow_ = 0;
  countHigh_ = 0;
  bufferLength_ = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  digestStale_ = true;
}

void CustomMd5::Update(const void* data, std::size_t length) {
  digestStale_ = true;
  if (length == 0) return;  // data may then be null, which memcpy must not see
  const std::uint64_t bits = (std::uint64_t(countHigh_) << 32 | countLow_) + std::uint64_t(length) * 8;
  countLow_ = u32(bits);
  countHigh_ = u32(bits >> 32);

  auto p = static_cast<const std::uint8_t*>(data);
  if (bufferLength_ > 0) {
    const std::size_t k = std::min<std::size_t>(64 - bufferLength_, length);
    std::memcpy(buffer_ + bufferLength_, p, k);
    bufferLength_ += u32(k);
    if (bufferLength_ < 64) return;
    Transform(state_, buffer_, 1);
    bufferLength_ = 0;
    p += k;
    length -= k;
  }
  const std::size_t blocks = length / 64;
  Transform(state_, p, blocks);
  p += blocks * 64;
  length -= blocks * 64;
  if (length > 0) {
    std::memcpy(buffer_, p, length);
    bufferLength_ = u32(length);
  }
}

CustomMd5::Digest CustomMd5::Final() {
  if (digestStale_) {
    std::memcpy(digest_, state_, sizeof digest_);
    std::uint8_t block[64];
    std::memcpy(block, buffer_, bufferLength_);
    block[bufferLength_] = 0x80;
    std::size_t p = bufferLength_ + 1;
    if (p > 56) {
      std::memset(block + p, 0, 64 - p);
      Transform(digest_, block, 1);
      p = 0;
    }
    std::memset(block + p, 0, 56 - p);
    StoreLE(block + 56, countLow_);
    StoreLE(block + 60, countHigh_);
    Transform(digest_, block, 1);
    digestStale_ = false;
  }
  Digest out;
  for (int i = 0; i < 4; ++i) StoreLE(out.data() + 4 * i, digest_[i]);
  return out;
}

std::string CustomMd5::HexDigest() {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (std::uint8_t byte : Final()) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

void CustomMd5::UpdateFromFile(const std::string& fileName) {
  // 64 KiB rather than 8 KiB: with 8 KiB reads the system calls alone put
  // the digest behind md5sum on a multi-gigabyte archive. Page-aligned, so
  // the kernel copies whole pages.
  constexpr std::size_t kBufferSize = 64 * 1024;
  struct alignas(4096) ReadBuffer {
    std::uint8_t bytes[kBufferSize];
  };
  const auto buffer = std::make_unique_for_overwrite<ReadBuffer>();
  // Asking for a stop every 4 MiB costs nothing next to the reads and
  // keeps a multi-gigabyte digest on a slow disk stoppable within a second.
  constexpr unsigned kReadsPerStopCheck = 64;
  platform::InputFile file;
  if (platform::Failed(file.Open(fileName))) throw FileOpenError(fileName);
  for (unsigned reads = 0;; ++reads) {
    if (reads % kReadsPerStopCheck == 0) StopIfTerminating();
    std::size_t count = 0;
    // A failed read must not pass for the end of the file: that would give
    // the digest of a truncated archive.
    if (const platform::ErrorCode code = file.Read(buffer->bytes, kBufferSize, count);
        platform::Failed(code)) {
      throw ReadError("Cannot read file " + fileName + ": " + InOutError::MessageFor(code));
    }
    if (count > 0) Update(buffer->bytes, count);
    if (count < kBufferSize) break;
  }
}

std::string MD5OfFile(const std::string& fileName) {
  Md5 md5;
  md5.UpdateFromFile(fileName);
  return md5.HexDigest();
}

}  // namespace kvd
