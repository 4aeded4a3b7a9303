// Compresses the input with GzipWriter, cut into pieces by its first byte,
// and reads the stream back with a small inflater of its own (RFC 1951,
// RFC 1952): the content, CRC-32 and size must come back, and the bytes
// must be those of the input written in one piece.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "digest/crc32.h"
#include "digest/gzip_writer.h"

namespace {

[[noreturn]] void Fail() { __builtin_trap(); }

// Bits come out of each byte from the lowest up, and bit_ counts them from the start of the data,
// so one number holds the byte and the place inside it.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}
  // The first bit read becomes bit 0 of the result. A count of 0 reads nothing and gives 0, which
  // the length and distance codes without extra bits rely on. Running past the end of the data
  // traps.
  unsigned Bits(unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (bit_ >= data_.size() * 8) Fail();
      value |= ((static_cast<unsigned char>(data_[bit_ / 8]) >> (bit_ % 8)) & 1u) << i;
      ++bit_;
    }
    return value;
  }
  // Rounds up to the next whole byte: bit 11 moves to 16, while 16 stays where it is.
  void AlignToByte() { bit_ = (bit_ + 7) / 8 * 8; }
  std::size_t BytePosition() const { return bit_ / 8; }
  // Does not look at the end of the data, so the caller has to check n first, as the stored block
  // does.
  void SkipBytes(std::size_t n) { bit_ += 8 * n; }

 private:
  std::string_view data_;
  std::size_t bit_ = 0;
};

// A canonical code read one bit at a time; refuses over-subscribed and
// incomplete codes (but the one-code case) as strict inflaters do. The fixed
// distance code is incomplete by definition (30 codes of 5 bits).
class Huffman {
 public:
  Huffman(const std::uint8_t* lengths, unsigned symbols, bool fixed = false) {
    for (unsigned s = 0; s < symbols; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    unsigned used = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      // left is the number of codes still free at this length; one step longer doubles it. Lengths
      // 1, 2, 2 give 2 - 1 = 1, then 2 - 2 = 0, a complete code; below 0 there are more symbols
      // than codes.
      left = left * 2 - count_[len];
      if (left < 0) Fail();
      used += count_[len];
    }
    if (left > 0 && used != 1 && !fixed) Fail();
    unsigned offsets[16] = {};
    // Symbols lie in symbol_ by length, then by value, and offsets tells where each length starts.
    // Lengths {2, 1, 2} for symbols 0 to 2 give offsets[1] = 0 and offsets[2] = 1, so symbol_
    // becomes {1, 0, 2}.
    for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + count_[len];
    for (unsigned s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) symbol_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
  }
  // first is the lowest code of the current length and index is its place in symbol_. With lengths
  // {2, 1, 2} the bits 1, 0 fail at length 1, since 1 - 0 is not below 1; then first = 2, index =
  // 1 and code = 2 find symbol_[1], which is symbol 0.
  unsigned Decode(BitReader& in) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      // Huffman codes arrive highest bit first, the reverse of other fields, so they are built one
      // bit at a time and shifted left.
      code |= static_cast<int>(in.Bits(1));
      const int count = count_[len];
      if (code - first < count) return symbol_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    // Fifteen bits matched nothing: the stream used a gap in an incomplete code.
    Fail();
  }

 private:
  int count_[16] = {};
  std::uint16_t symbol_[288] = {};
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void InflateBlock(BitReader& in, const Huffman& literals, const Huffman& distances, std::string& out) {
  for (;;) {
    const unsigned symbol = literals.Decode(in);
    if (symbol < 256) {
      out += static_cast<char>(symbol);
      continue;
    }
    if (symbol == 256) return;
    if (symbol > 285) Fail();
    // Symbol 266 is entry 9: base 13 with one extra bit, so a length of 13 or 14.
    const unsigned length = kLengthBase[symbol - 257] + in.Bits(kLengthExtra[symbol - 257]);
    const unsigned code = distances.Decode(in);
    if (code >= 30) Fail();
    const std::size_t distance = kDistanceBase[code] + in.Bits(kDistanceExtra[code]);
    // out holds the blocks before this one as well, so a match may reach back across a block
    // boundary, but not before the start of the content.
    if (distance > out.size() || distance > 32768) Fail();
    // Byte by byte, because a match may overlap what it is writing: after "ab", distance 2 and
    // length 5 add "ababa". A single block copy would read bytes not there yet.
    for (unsigned i = 0; i < length; ++i) out += out[out.size() - distance];
  }
}

std::string Gunzip(std::string_view gz) {
  // The smallest size is 10 bytes of header plus 8 of trailer. Comparing the whole header also
  // fixes where the compressed data starts.
  if (gz.size() < 18 || gz.substr(0, 10) != std::string_view("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10)) {
    Fail();
  }
  BitReader in(gz.substr(10));
  std::string out;
  bool last = false;
  while (!last) {
    last = in.Bits(1) != 0;
    const unsigned type = in.Bits(2);
    if (type == 0) {
      in.AlignToByte();
      const unsigned len = in.Bits(16);
      if (in.Bits(16) != (~len & 0xFFFF)) Fail();
      // The reader starts after the header, so 10 turns its position into one in gz. After the
      // alignment and two 16-bit fields it stands on a whole byte.
      const std::size_t at = 10 + in.BytePosition();
      if (at + len > gz.size()) Fail();
      out.append(gz.substr(at, len));
      in.SkipBytes(len);
    } else if (type == 1) {
      std::uint8_t lengths[288 + 30];
      // Symbols 286 and 287 have lengths so that the code is complete; InflateBlock refuses them
      // if they turn up.
      for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      for (unsigned s = 0; s < 30; ++s) lengths[288 + s] = 5;
      InflateBlock(in, Huffman(lengths, 288), Huffman(lengths + 288, 30, true), out);
    } else if (type == 2) {
      const unsigned literalCount = in.Bits(5) + 257;
      const unsigned distanceCount = in.Bits(5) + 1;
      const unsigned lengthCount = in.Bits(4) + 4;
      if (literalCount > 286 || distanceCount > 30) Fail();
      static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::uint8_t lengthLengths[19] = {};
      // Lengths not sent stay 0, which means the symbol has no code.
      for (unsigned i = 0; i < lengthCount; ++i) lengthLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
      const Huffman lengthCode(lengthLengths, 19);
      std::uint8_t lengths[286 + 30] = {};
      // Literal and distance lengths form one run, so a repeat may cross from the first table into
      // the second; it may not go past the end of both.
      for (unsigned i = 0; i < literalCount + distanceCount;) {
        const unsigned symbol = lengthCode.Decode(in);
        unsigned repeat = 1;
        std::uint8_t value = static_cast<std::uint8_t>(symbol);
        if (symbol == 16) {
          if (i == 0) Fail();
          value = lengths[i - 1];
          repeat = 3 + in.Bits(2);
        } else if (symbol == 17) {
          value = 0;
          repeat = 3 + in.Bits(3);
        } else if (symbol == 18) {
          value = 0;
          repeat = 11 + in.Bits(7);
        }
        if (i + repeat > literalCount + distanceCount) Fail();
        for (; repeat > 0; --repeat) lengths[i++] = value;
      }
      // Without a code for symbol 256 the block could not end.
      if (lengths[256] == 0) Fail();
      InflateBlock(in, Huffman(lengths, literalCount), Huffman(lengths + literalCount, distanceCount), out);
    } else {
      Fail();
    }
  }
  in.AlignToByte();
  const std::size_t end = 10 + in.BytePosition();
  // The trailer must be the last 8 bytes: anything after it is refused too.
  if (end + 8 != gz.size()) Fail();
  std::uint32_t trailer[2];
  std::memcpy(trailer, gz.data() + end, 8);
  if (trailer[0] != kvd::Crc32Of(out) || trailer[1] != static_cast<std::uint32_t>(out.size())) Fail();
  return out;
}

// piece must be at least 1, or the loop would not advance. Empty input skips Write and goes
// straight to Finish.
std::string Compress(std::string_view input, std::size_t piece) {
  std::string out;
  kvd::GzipWriter gz([&](std::string_view bytes) { out += bytes; });
  for (std::size_t at = 0; at < input.size(); at += piece) gz.Write(input.substr(at, piece));
  gz.Finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string gz = Compress(input, piece);
  if (Gunzip(gz) != input) Fail();
  // One more than the size puts the input in a single Write and keeps the piece above 0 when the
  // input is empty.
  if (Compress(input, input.size() + 1) != gz) Fail();
  return 0;
}
