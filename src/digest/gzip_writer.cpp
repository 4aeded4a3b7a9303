#include "digest/gzip_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <vector>

#include "utils/errors.h"

namespace kvd {
namespace {

// The bit buffer is stored eight bytes at a time as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the bit output assumes little endian");

constexpr std::size_t kMinMatch = 4;  // what the hash covers; deflate allows 3
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kMaxDistance = 32768;
constexpr unsigned kHashBits = 15;
constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
constexpr std::int32_t kNoPosition = INT32_MIN / 2;
// Handed to the sink once this much is ready.
constexpr std::size_t kSinkPiece = 64 * 1024;
constexpr std::size_t kStoredMax = 65535;

constexpr unsigned kLiteralCodes = 286;
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kLengthCodes = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxLengthBits = 7;

// A token is a literal byte, or a match: bit 31 set, the length (3..258) in
// bits 0-8 and the distance minus one in bits 9-23.
constexpr std::uint32_t kMatchFlag = 0x80000000u;

// The length codes 257..285 of RFC 1951 3.2.5: for each length, the code's
// offset from 257, its extra bits and the length its range starts at.
struct LengthCodes {
  std::array<std::uint8_t, kMaxMatch + 1> code{};
  std::array<std::uint8_t, 29> extra{};
  std::array<std::uint16_t, 29> base{};
};

constexpr LengthCodes MakeLengthCodes() {
  LengthCodes t{};
  unsigned length = 3;
  for (unsigned c = 0; c < 28; ++c) {
    const unsigned extra = c < 8 ? 0 : (c - 4) / 4;
    t.extra[c] = static_cast<std::uint8_t>(extra);
    t.base[c] = static_cast<std::uint16_t>(length);
    for (unsigned n = 0; n < (1u << extra); ++n) t.code[length++] = static_cast<std::uint8_t>(c);
  }
  // 258 has a code of its own, though 284's range would reach it.
  t.code[258] = 28;
  t.extra[28] = 0;
  t.base[28] = 258;
  return t;
}

constexpr LengthCodes kLength = MakeLengthCodes();

// Distance codes: two per power of two above 4, so the code follows from
// the highest bit of distance-1 and the bit below it.
inline unsigned DistanceCode(std::uint32_t distanceMinusOne) {
  if (distanceMinusOne < 4) return distanceMinusOne;
  const unsigned top = std::bit_width(distanceMinusOne) - 1;
  return 2 * top + ((distanceMinusOne >> (top - 1)) & 1);
}
inline unsigned DistanceExtraBits(unsigned code) { return code < 4 ? 0 : code / 2 - 1; }
inline std::uint32_t DistanceBase(unsigned code) {  // minus one, like the token
  if (code < 4) return code;
  const unsigned extra = DistanceExtraBits(code);
  return (2u + (code & 1)) << extra;
}

// The order in which the code length code's lengths are sent (RFC 1951 3.2.7).
constexpr std::array<std::uint8_t, kLengthCodes> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

inline std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint32_t Hash(std::uint32_t fourBytes) {
  return (fourBytes * 2654435761u) >> (32 - kHashBits);
}

// How far a and b agree, up to limit bytes.
inline std::size_t MatchLength(const unsigned char* a, const unsigned char* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) return n + (std::countr_zero(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Optimal code lengths of at most maxBits bits for the symbols with a
// non-zero frequency, by package-merge (Larmore and Hirschberg, 1990). At
// least two symbols always get a code: a code of one symbol is not complete,
// and not every inflater takes an incomplete one.
void BuildLengths(const std::uint32_t* freq, unsigned symbols, unsigned maxBits, std::uint8_t* lengths) {
  struct Leaf {
    std::uint32_t freq;
    std::uint16_t symbol;
  };
  std::vector<Leaf> leaves;
  leaves.reserve(symbols);
  for (unsigned s = 0; s < symbols; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) leaves.push_back({freq[s], static_cast<std::uint16_t>(s)});
  }
  if (leaves.size() < 2) {
    const unsigned used = leaves.empty() ? 1 : leaves[0].symbol;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
  });
  const std::size_t n = leaves.size();

  // Each level's list, in weight order, remembers only which items are
  // leaves: leaves enter every list in their own order, and the packages of
  // a list's first 2k items are the first k packages of the next.
  std::vector<std::vector<bool>> isLeaf(maxBits);
  std::vector<std::uint64_t> previous(n);
  for (std::size_t i = 0; i < n; ++i) previous[i] = leaves[i].freq;
  isLeaf[0].assign(n, true);
  std::vector<std::uint64_t> current;
  for (unsigned level = 1; level < maxBits; ++level) {
    current.clear();
    std::size_t leaf = 0;
    std::size_t pair = 0;
    const std::size_t pairs = previous.size() / 2;
    while (leaf < n || pair < pairs) {
      const bool takeLeaf =
          pair == pairs || (leaf < n && leaves[leaf].freq <= previous[2 * pair] + previous[2 * pair + 1]);
      if (takeLeaf) {
        current.push_back(leaves[leaf++].freq);
      } else {
        current.push_back(previous[2 * pair] + previous[2 * pair + 1]);
        ++pair;
      }
      isLeaf[level].push_back(takeLeaf);
    }
    previous.swap(current);
  }

  std::size_t take = 2 * n - 2;
  for (unsigned level = maxBits; level-- > 0;) {
    std::size_t leavesTaken = 0;
    for (std::size_t i = 0; i < take; ++i) leavesTaken += isLeaf[level][i];
    for (std::size_t i = 0; i < leavesTaken; ++i) ++lengths[leaves[i].symbol];
    take = 2 * (take - leavesTaken);
  }
}

// Canonical codes (RFC 1951 3.2.2), bit-reversed because deflate sends a
// code's first bit first while the bit buffer fills from the low end.
void BuildCodes(const std::uint8_t* lengths, unsigned symbols, std::uint16_t* codes) {
  std::array<unsigned, kMaxBits + 2> count{};
  for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<unsigned, kMaxBits + 2> next{};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (unsigned s = 0; s < symbols; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    unsigned c = next[len]++;
    unsigned reversed = 0;
    for (unsigned b = 0; b < len; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

struct FixedCode {
  std::array<std::uint8_t, 288> literalLengths{};
  std::array<std::uint8_t, kDistanceCodes> distanceLengths{};
};

constexpr FixedCode MakeFixedCode() {
  FixedCode f{};
  for (unsigned s = 0; s < 288; ++s) f.literalLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (auto& l : f.distanceLengths) l = 5;
  return f;
}

constexpr FixedCode kFixed = MakeFixedCode();

// The code lengths of both trees as the run-length symbols 0-18 and their
// extra bits (RFC 1951 3.2.7); runs may cross from one tree to the other.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

std::vector<LengthSymbol> RunLengths(const std::uint8_t* lengths, std::size_t count) {
  std::vector<LengthSymbol> out;
  for (std::size_t i = 0; i < count;) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < count && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const std::size_t n = std::min<std::size_t>(run, 138);
        out.push_back({18, static_cast<std::uint8_t>(n - 11)});
        run -= n;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({value, 0});
      --run;
      while (run >= 3) {
        const std::size_t n = std::min<std::size_t>(run, 6);
        out.push_back({16, static_cast<std::uint8_t>(n - 3)});
        run -= n;
      }
    }
    for (; run > 0; --run) out.push_back({value, 0});
  }
  return out;
}

constexpr unsigned kLengthSymbolExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 2, 3, 7};

// A block's two trees, in the form the token loop sends them.
struct BlockCode {
  std::uint16_t literalCodes[288] = {};
  std::uint8_t literalLengths[288] = {};
  std::uint16_t distanceCodes[kDistanceCodes] = {};
  std::uint8_t distanceLengths[kDistanceCodes] = {};
};

std::uint64_t DataBits(const std::uint32_t* literalFreq, const std::uint32_t* distanceFreq,
                       const std::uint8_t* literalLengths, const std::uint8_t* distanceLengths) {
  std::uint64_t bits = 0;
  for (unsigned s = 0; s < kLiteralCodes; ++s) {
    bits += std::uint64_t{literalFreq[s]} * literalLengths[s];
    if (s > kEndOfBlock) bits += std::uint64_t{literalFreq[s]} * kLength.extra[s - 257];
  }
  for (unsigned c = 0; c < kDistanceCodes; ++c) {
    bits += std::uint64_t{distanceFreq[c]} * (distanceLengths[c] + DistanceExtraBits(c));
  }
  return bits;
}

}  // namespace

GzipWriter::GzipWriter(Sink sink)
    : sink_(std::move(sink)),
      input_(new unsigned char[kInputCapacity]),
      head_(new std::int32_t[kHashSize]),
      tokens_(new std::uint32_t[kInputCapacity]),
      // A block never exceeds its stored form; the slack takes the header,
      // the trailer and the bit buffer's eight-byte stores.
      output_(new unsigned char[kSinkPiece + kInputCapacity + 5 * (kInputCapacity / kStoredMax + 1) +
                                1024]) {
  std::fill(head_.get(), head_.get() + kHashSize, kNoPosition);
  // Magic, deflate, no flags, mtime 0, XFL 4 (the fastest method), OS unknown.
  static constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 4, 255};
  std::memcpy(output_.get(), kHeader, sizeof kHeader);
  outputUsed_ = sizeof kHeader;
}

GzipWriter::~GzipWriter() = default;

void GzipWriter::WriteMore(std::string_view text) {
  if (closed_) throw std::logic_error("GzipWriter: write after the end of the stream");
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kInputCapacity - end_);
    std::memcpy(input_.get() + end_, text.data(), n);
    end_ += n;
    text.remove_prefix(n);
    if (end_ == kInputCapacity) CompressBuffered(false);
  }
}

void GzipWriter::Finish() {
  if (closed_) throw std::logic_error("GzipWriter: the stream has ended already");
  CompressBuffered(true);
  AlignToByte();
  const std::uint32_t trailer[2] = {crc_.Value(), static_cast<std::uint32_t>(bytesIn_)};
  std::memcpy(output_.get() + outputUsed_, trailer, sizeof trailer);
  outputUsed_ += sizeof trailer;
  PassToSink(true);
}

void GzipWriter::CompressBuffered(bool last) {
  // Until the end, a match may not reach past what is buffered, so the
  // last bytes wait for the next round where their matches can grow.
  closed_ = true;  // until this round has reached the sink
  const std::size_t limit = last ? end_ : end_ - kMaxMatch;
  const std::size_t start = pos_;
  const std::size_t stop = FindMatches(limit);
  EmitBlock(start, stop, last);
  crc_.Update(input_.get() + start, stop - start);
  bytesIn_ += stop - start;
  pos_ = stop;
  if (last) {
    pos_ = end_ = kInputCapacity;  // Write's quick path then refuses everything
    return;  // Finish hands the rest over with the trailer
  }
  PassToSink(false);
  closed_ = false;

  // Keep the window, move the rest down, and renumber the hash table.
  const std::size_t shift = pos_ > kWindow ? pos_ - kWindow : 0;
  if (shift == 0) return;
  std::memmove(input_.get(), input_.get() + shift, end_ - shift);
  end_ -= shift;
  pos_ -= shift;
  const auto by = static_cast<std::int32_t>(shift);
  for (std::size_t h = 0; h < kHashSize; ++h) head_[h] = std::max(head_[h] - by, kNoPosition);
}

std::size_t GzipWriter::FindMatches(std::size_t limit) {
  std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0);
  std::fill(std::begin(distanceFreq_), std::end(distanceFreq_), 0);
  tokenCount_ = 0;
  const unsigned char* in = input_.get();
  std::int32_t* head = head_.get();
  std::uint32_t* tokens = tokens_.get();
  std::size_t count = 0;
  std::size_t p = pos_;
  // Hashing needs four bytes; only the stream's last three lack them.
  const std::size_t hashable = end_ >= kMinMatch ? end_ - kMinMatch + 1 : 0;
  const std::size_t matchLimit = std::min(limit, hashable);
  while (p < matchLimit) {
    const std::uint32_t here = Load32(in + p);
    std::int32_t* slot = head + Hash(here);
    const std::int32_t candidate = *slot;
    *slot = static_cast<std::int32_t>(p);
    const std::size_t distance = p - static_cast<std::size_t>(candidate);
    if (candidate >= 0 && distance <= kMaxDistance && Load32(in + candidate) == here) {
      const std::size_t room = std::min(kMaxMatch, end_ - p);
      const std::size_t length =
          kMinMatch + MatchLength(in + p + kMinMatch, in + candidate + kMinMatch, room - kMinMatch);
      tokens[count++] = kMatchFlag | static_cast<std::uint32_t>(length) |
                        static_cast<std::uint32_t>(distance - 1) << 9;
      ++literalFreq_[257 + kLength.code[length]];
      ++distanceFreq_[DistanceCode(static_cast<std::uint32_t>(distance - 1))];
      // The match's last position starts the likeliest next repeat (the
      // next line's shared prefix); the others are skipped for speed.
      const std::size_t tail = p + length - 1;
      if (tail < hashable) head[Hash(Load32(in + tail))] = static_cast<std::int32_t>(tail);
      p += length;
    } else {
      tokens[count++] = in[p];
      ++literalFreq_[in[p]];
      ++p;
    }
  }
  for (; p < limit; ++p) {
    tokens[count++] = in[p];
    ++literalFreq_[in[p]];
  }
  tokenCount_ = count;
  return p;
}

void GzipWriter::PutBits(std::uint64_t bits, unsigned count) {
  bitBuffer_ |= bits << bitCount_;
  bitCount_ += count;
  std::memcpy(output_.get() + outputUsed_, &bitBuffer_, 8);
  outputUsed_ += bitCount_ >> 3;
  bitBuffer_ >>= bitCount_ & ~7u;  // never 64: at most 7 + 48 bits are held
  bitCount_ &= 7;
}

void GzipWriter::AlignToByte() {
  if (bitCount_ > 0) PutBits(0, 8 - bitCount_);
}

void GzipWriter::EmitStored(std::size_t start, std::size_t stop, bool last) {
  do {
    const std::size_t n = std::min(stop - start, kStoredMax);
    const bool final = last && start + n == stop;
    PutBits(final ? 1 : 0, 3);
    AlignToByte();
    const auto len = static_cast<std::uint16_t>(n);
    const std::uint16_t lengths[2] = {len, static_cast<std::uint16_t>(~len)};
    std::memcpy(output_.get() + outputUsed_, lengths, 4);
    std::memcpy(output_.get() + outputUsed_ + 4, input_.get() + start, n);
    outputUsed_ += 4 + n;
    start += n;
  } while (start < stop);
}

void GzipWriter::EmitBlock(std::size_t start, std::size_t stop, bool last) {
  ++literalFreq_[kEndOfBlock];
  BlockCode code;
  BuildLengths(literalFreq_, kLiteralCodes, kMaxBits, code.literalLengths);
  BuildLengths(distanceFreq_, kDistanceCodes, kMaxBits, code.distanceLengths);

  unsigned literalCount = kLiteralCodes;
  while (literalCount > 257 && code.literalLengths[literalCount - 1] == 0) --literalCount;
  unsigned distanceCount = kDistanceCodes;
  while (distanceCount > 1 && code.distanceLengths[distanceCount - 1] == 0) --distanceCount;
  std::uint8_t both[kLiteralCodes + kDistanceCodes];
  std::memcpy(both, code.literalLengths, literalCount);
  std::memcpy(both + literalCount, code.distanceLengths, distanceCount);
  const std::vector<LengthSymbol> runs = RunLengths(both, literalCount + distanceCount);
  std::uint32_t lengthFreq[kLengthCodes] = {};
  for (const LengthSymbol& r : runs) ++lengthFreq[r.symbol];
  std::uint8_t lengthLengths[kLengthCodes];
  std::uint16_t lengthCodes[kLengthCodes] = {};
  BuildLengths(lengthFreq, kLengthCodes, kMaxLengthBits, lengthLengths);
  BuildCodes(lengthLengths, kLengthCodes, lengthCodes);
  unsigned lengthCount = kLengthCodes;
  while (lengthCount > 4 && lengthLengths[kLengthOrder[lengthCount - 1]] == 0) --lengthCount;

  std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * lengthCount;
  for (const LengthSymbol& r : runs) dynamicBits += lengthLengths[r.symbol] + kLengthSymbolExtra[r.symbol];
  dynamicBits += DataBits(literalFreq_, distanceFreq_, code.literalLengths, code.distanceLengths);
  const std::uint64_t fixedBits =
      3 + DataBits(literalFreq_, distanceFreq_, kFixed.literalLengths.data(), kFixed.distanceLengths.data());
  const std::size_t size = stop - start;
  const std::uint64_t storedBits = 8 * (size + 5 * (size / kStoredMax + 1)) + 7;

  if (storedBits < std::min(fixedBits, dynamicBits)) {
    EmitStored(start, stop, last);
    return;
  }
  if (fixedBits <= dynamicBits) {
    PutBits((last ? 1 : 0) | (1 << 1), 3);
    std::copy(kFixed.literalLengths.begin(), kFixed.literalLengths.end(), code.literalLengths);
    std::copy(kFixed.distanceLengths.begin(), kFixed.distanceLengths.end(), code.distanceLengths);
  } else {
    PutBits((last ? 1 : 0) | (2 << 1), 3);
    PutBits((literalCount - 257) | (distanceCount - 1) << 5 | (lengthCount - 4) << 10, 14);
    for (unsigned i = 0; i < lengthCount; ++i) PutBits(lengthLengths[kLengthOrder[i]], 3);
    for (const LengthSymbol& r : runs) {
      PutBits(lengthCodes[r.symbol] | std::uint64_t{r.extra} << lengthLengths[r.symbol],
              lengthLengths[r.symbol] + kLengthSymbolExtra[r.symbol]);
    }
  }
  BuildCodes(code.literalLengths, 288, code.literalCodes);
  BuildCodes(code.distanceLengths, kDistanceCodes, code.distanceCodes);

  // A length's code and extra bits, and a distance code's, as one value
  // each, so a match costs two look-ups and one store.
  std::uint32_t lengthBits[kMaxMatch + 1];
  std::uint8_t lengthBitCount[kMaxMatch + 1];
  for (unsigned len = 3; len <= kMaxMatch; ++len) {
    const unsigned c = kLength.code[len];
    const unsigned sym = 257 + c;
    lengthBits[len] = code.literalCodes[sym] | (len - kLength.base[c]) << code.literalLengths[sym];
    lengthBitCount[len] = static_cast<std::uint8_t>(code.literalLengths[sym] + kLength.extra[c]);
  }

  const std::uint32_t* tokens = tokens_.get();
  for (std::size_t i = 0; i < tokenCount_; ++i) {
    const std::uint32_t t = tokens[i];
    if (!(t & kMatchFlag)) {
      PutBits(code.literalCodes[t], code.literalLengths[t]);
      continue;
    }
    const unsigned len = t & 0x1FF;
    const std::uint32_t distanceMinusOne = (t >> 9) & 0x7FFF;
    const unsigned dc = DistanceCode(distanceMinusOne);
    const unsigned dl = code.distanceLengths[dc];
    const std::uint64_t distanceBits = code.distanceCodes[dc] |
                                       std::uint64_t{distanceMinusOne - DistanceBase(dc)} << dl;
    PutBits(lengthBits[len] | distanceBits << lengthBitCount[len],
            lengthBitCount[len] + dl + DistanceExtraBits(dc));
  }
  PutBits(code.literalCodes[kEndOfBlock], code.literalLengths[kEndOfBlock]);
}

void GzipWriter::PassToSink(bool always) {
  if (outputUsed_ < kSinkPiece && !(always && outputUsed_ > 0)) return;
  const std::size_t n = outputUsed_;
  outputUsed_ = 0;
  sink_(std::string_view(reinterpret_cast<const char*>(output_.get()), n));
}

GzipFile::GzipFile(const std::string& path)
    : path_(path), writer_([this](std::string_view bytes) { Store(bytes); }) {
  if (const auto code = file_.Open(path, platform::OpenMode::kCreateOwnerOnly); platform::Failed(code)) {
    throw InOutError::AboutFile(code, path);
  }
}

GzipFile::~GzipFile() {
  if (file_.IsOpen()) file_.Close();
}

void GzipFile::Store(std::string_view bytes) {
  if (const auto code = file_.Write(bytes.data(), bytes.size()); platform::Failed(code)) {
    throw InOutError::AboutFile(code, path_);
  }
}

void GzipFile::Close() {
  if (!file_.IsOpen()) throw InOutError(platform::ErrorCode::kFileNotOpen);
  try {
    writer_.Finish();
  } catch (...) {
    file_.Close();
    throw;
  }
  if (const auto code = file_.Close(); platform::Failed(code)) throw InOutError::AboutFile(code, path_);
}

}  // namespace kvd
