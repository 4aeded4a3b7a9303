// The unit Md5: MD5 message digests (RFC 1321) computed incrementally, and
// the fingerprint of a whole file. Data may be added in pieces of any size;
// the digest of everything added so far can be taken at any time and does
// not depend on how the data was split.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvd {

class CustomMd5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  CustomMd5() { Init(); }

  // Starts a new message.
  void Init();
  // Adds length bytes to the message.
  void Update(const void* data, std::size_t length);
  // The digest of the message so far. The running state is left as it was,
  // so Update afterwards continues the same message.
  Digest Final();
  // Final as 32 upper-case hexadecimal characters.
  std::string HexDigest();
  // Adds the whole content of the named file, read in 64 KiB pieces
  // while other writers are kept out. Raises FileOpenError ("Cannot open file
  // NAME", the name as passed) when it cannot be opened, and ReadError when
  // a read fails part-way (the message is then incomplete: start over);
  // a terminate request raises RunTerminated within a few MiB.
  void UpdateFromFile(const std::string& fileName);

 protected:
  std::uint32_t digest_[4];
  std::uint32_t state_[4];
  std::uint32_t countLow_;   // bits added since Init, modulo 2^64
  std::uint32_t countHigh_;
  std::uint8_t buffer_[64];  // bytes that do not yet fill a block
  std::uint32_t bufferLength_;
  bool digestStale_;
};

class Md5 : public CustomMd5 {};

// The MD5 digest of the file's content in upper-case hexadecimal.
// Raises FileOpenError or ReadError as CustomMd5::UpdateFromFile does.
std::string MD5OfFile(const std::string& fileName);

}  // namespace kvd
