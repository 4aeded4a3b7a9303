#include "digest/gzip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "digest/crc32.h"
#include "platform/file_read.h"
#include "utils/errors.h"
#include "utils/terminate_request.h"

namespace kvd {
namespace {

// Deflate reaches back at most 32 KiB; output is collected behind that
// window and handed on once a chunk has gathered, then the last 32 KiB move
// to the front. A match never needs more than 258 bytes past the flush
// mark, and the match copy may write up to 7 bytes past its end.
constexpr std::size_t kWindowSize = 32768;
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kFlushAt = kWindowSize + kChunkSize;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kBufferSize = kFlushAt + kMaxMatch + 16;

// A decoding table entry: what the code (or subtable pointer) stands for and
// how many bits it takes from the stream.
struct Entry {
  std::uint16_t value;  // the literal, a length or distance base, or a subtable's offset
  std::uint8_t bits;
  std::uint8_t op;  // a kind below; for a length or distance, its extra bits (0..13)
};
constexpr std::uint8_t kOpLiteral = 0x80;
constexpr std::uint8_t kOpEnd = 0x40;
constexpr std::uint8_t kOpSubtable = 0x20;  // low 4 bits: the subtable's index bits
constexpr std::uint8_t kOpInvalid = 0x10;
constexpr std::uint8_t kExtraMask = 0x0F;

// First-level index widths. 10 bits cover nearly every literal/length code
// of real data in one look-up while the table stays 4 KiB; longer codes go
// through a subtable of up to 5 more bits.
constexpr unsigned kLitRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;
// Worst case: every long code under a prefix of its own with a full subtable.
constexpr std::size_t kLitTableSize = (1u << kLitRootBits) + 288 * (1u << (15 - kLitRootBits));
constexpr std::size_t kDistTableSize = (1u << kDistRootBits) + 32 * (1u << (15 - kDistRootBits));

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class CodeKind { kLiteralLength, kDistance, kCodeLength };

Entry SymbolEntry(CodeKind kind, unsigned symbol, unsigned bits) {
  const auto b = static_cast<std::uint8_t>(bits);
  switch (kind) {
    case CodeKind::kCodeLength:
      return {static_cast<std::uint16_t>(symbol), b, 0};
    case CodeKind::kDistance:
      // 30 and 31 exist only in the fixed code, and mean nothing.
      if (symbol >= 30) return {0, b, kOpInvalid};
      return {kDistBase[symbol], b, kDistExtra[symbol]};
    case CodeKind::kLiteralLength:
      break;
  }
  if (symbol < 256) return {static_cast<std::uint16_t>(symbol), b, kOpLiteral};
  if (symbol == 256) return {0, b, kOpEnd};
  if (symbol >= 286) return {0, b, kOpInvalid};  // fixed code only, as for distances
  return {kLengthBase[symbol - 257], b, kLengthExtra[symbol - 257]};
}

unsigned Reversed(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Builds the decoding table of the canonical code with these lengths
// (RFC 1951, 3.2.2). The stream sends a code's bits first bit first, so
// entries are indexed by the reversed code: a code shorter than the root
// fills every entry whose low bits it is. Returns what is wrong with the
// lengths, or nullptr.
const char* BuildTable(const std::uint8_t* lengths, unsigned count, CodeKind kind, unsigned rootBits,
                       Entry* table, std::size_t capacity) {
  unsigned counts[16] = {};
  for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
  counts[0] = 0;
  int left = 1;
  unsigned used = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(counts[len]);
    if (left < 0) return "a code set is over-subscribed";
    used += counts[len];
  }
  // RFC 1951 allows a single distance code of one bit, and no distance code
  // at all for a block of literals only; encoders do the same for a lone
  // literal/length code. Any other gap would leave bit patterns that mean
  // nothing.
  if (left > 0) {
    const bool lone = used == 1 && counts[1] == 1 && kind != CodeKind::kCodeLength;
    const bool none = used == 0 && kind == CodeKind::kDistance;
    if (!lone && !none) return "a code set is incomplete";
  }
  unsigned next[16] = {};
  for (unsigned len = 1, code = 0; len <= 15; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  const unsigned rootSize = 1u << rootBits;
  std::fill(table, table + rootSize, Entry{0, static_cast<std::uint8_t>(rootBits), kOpInvalid});
  std::array<unsigned, 320> reversed{};
  std::array<std::uint8_t, 1u << kLitRootBits> longest{};
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    reversed[s] = Reversed(next[len]++, len);
    if (len <= rootBits) {
      const Entry e = SymbolEntry(kind, s, len);
      for (unsigned i = reversed[s]; i < rootSize; i += 1u << len) table[i] = e;
    } else {
      auto& l = longest[reversed[s] & (rootSize - 1)];
      l = std::max<std::uint8_t>(l, static_cast<std::uint8_t>(len));
    }
  }
  std::size_t offset = rootSize;
  for (unsigned prefix = 0; prefix < rootSize; ++prefix) {
    if (longest[prefix] == 0) continue;
    const unsigned subBits = longest[prefix] - rootBits;
    if (offset + (std::size_t{1} << subBits) > capacity) return "a code set is too large";
    table[prefix] = {static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(rootBits),
                     static_cast<std::uint8_t>(kOpSubtable | subBits)};
    std::fill(table + offset, table + offset + (1u << subBits),
              Entry{0, static_cast<std::uint8_t>(subBits), kOpInvalid});
    offset += std::size_t{1} << subBits;
  }
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len <= rootBits) continue;
    const Entry pointer = table[reversed[s] & (rootSize - 1)];
    const unsigned subBits = pointer.op & kExtraMask;
    const Entry e = SymbolEntry(kind, s, len - rootBits);
    for (unsigned i = reversed[s] >> rootBits; i < (1u << subBits); i += 1u << (len - rootBits)) {
      table[pointer.value + i] = e;
    }
  }
  return nullptr;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr std::uint64_t LowBits(unsigned n) { return (std::uint64_t{1} << n) - 1; }

}  // namespace

class GzipReader::State {
 public:
  State(Sink sink, GzipReadOptions options) : sink_(std::move(sink)), options_(std::move(options)) {
    std::uint8_t fixed[288 + 32];
    std::fill(fixed, fixed + 144, 8);
    std::fill(fixed + 144, fixed + 256, 9);
    std::fill(fixed + 256, fixed + 280, 7);
    std::fill(fixed + 280, fixed + 288, 8);
    std::fill(fixed + 288, fixed + 320, 5);
    BuildTable(fixed, 288, CodeKind::kLiteralLength, kLitRootBits, fixedLit_.data(), fixedLit_.size());
    BuildTable(fixed + 288, 32, CodeKind::kDistance, kDistRootBits, fixedDist_.data(), fixedDist_.size());
  }

  void Feed(std::string_view piece) {
    Guarded([&] {
      if (pending_.empty()) {
        Process(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        pending_.assign(reinterpret_cast<const char*>(in_), static_cast<std::size_t>(inEnd_ - in_));
      } else {
        pending_.append(piece);
        Process(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
        pending_.erase(0, pending_.size() - static_cast<std::size_t>(inEnd_ - in_));
      }
      Flush();
    });
  }

  void Finish() {
    Guarded([&] {
      if (phase_ == Phase::kBetweenMembers) return;
      if (bytesIn_ == 0) throw GzipError(options_.subject + " is empty");
      throw GzipError(options_.subject + " is cut short after " + std::to_string(bytesIn_) + " bytes");
    });
  }

  std::uint64_t OutputSize() const { return totalOut_; }

 private:
  enum class Phase { kHeader, kBlockStart, kStored, kCodes, kTrailer, kBetweenMembers };
  enum class HeaderStep { kMagic1, kMagic2, kMethod, kFlags, kFixedFields, kExtraLength, kExtra, kName, kComment, kHeaderCheck };
  enum class Step { kDone, kEnd, kShort };
  static constexpr std::uint8_t kFlagHeaderCheck = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

  struct Checkpoint {
    const std::uint8_t* in;
    std::uint64_t bitBuffer;
    unsigned bitCount;
  };

  template <typename Body>
  void Guarded(Body body) {
    if (spent_) throw GzipError(options_.subject + " cannot be read further after an error");
    try {
      body();
    } catch (...) {
      spent_ = true;
      throw;
    }
  }

  [[noreturn]] void Damaged(const std::string& what) const {
    throw GzipError(options_.subject + " is damaged at byte " + std::to_string(Position()) + ": " + what);
  }

  // The offset in the compressed data of the next byte not yet taken.
  std::uint64_t Position() const {
    return bytesBefore_ + static_cast<std::uint64_t>(in_ - inStart_) - bitCount_ / 8;
  }

  void Process(const std::uint8_t* data, std::size_t size) {
    inStart_ = in_ = data;
    inEnd_ = data + size;
    bytesBefore_ = bytesIn_ - pendingCarried_;
    bytesIn_ += size - pendingCarried_;
    Run();
    pendingCarried_ = static_cast<std::size_t>(inEnd_ - in_);
  }

  void Run() {
    for (;;) {
      switch (phase_) {
        case Phase::kHeader:
          if (!ReadHeader()) return;
          phase_ = Phase::kBlockStart;
          break;
        case Phase::kBlockStart:
          if (!ReadBlockStart()) return;
          break;
        case Phase::kStored:
          if (!CopyStored()) return;
          EndBlock();
          break;
        case Phase::kCodes:
          if (!DecodeCodes()) return;
          EndBlock();
          break;
        case Phase::kTrailer:
          if (!ReadTrailer()) return;
          phase_ = Phase::kBetweenMembers;
          break;
        case Phase::kBetweenMembers:
          if (bitCount_ < 8 && in_ == inEnd_) return;
          StartMember();
          break;
      }
    }
  }

  void StartMember() {
    phase_ = Phase::kHeader;
    headerStep_ = HeaderStep::kMagic1;
    headerCrc_ = 0;
    crc_ = 0;
    memberOut_ = 0;
    outPos_ = flushedPos_ = 0;
  }

  // -- bits and bytes -------------------------------------------------------

  Checkpoint Save() const { return {in_, bitBuffer_, bitCount_}; }
  void Restore(const Checkpoint& c) {
    in_ = c.in;
    bitBuffer_ = c.bitBuffer;
    bitCount_ = c.bitCount;
  }

  // Takes bytes into the bit buffer until it holds n bits; false when the
  // input ran out first (n <= 32).
  bool Need(unsigned n) {
    while (bitCount_ < n) {
      if (in_ == inEnd_) return false;
      bitBuffer_ |= std::uint64_t{*in_++} << bitCount_;
      bitCount_ += 8;
    }
    return true;
  }
  // As many bits as the input has, up to 63 (the fast refill's limit).
  void FillAvailable() {
    while (bitCount_ < 56 && in_ != inEnd_) {
      bitBuffer_ |= std::uint64_t{*in_++} << bitCount_;
      bitCount_ += 8;
    }
  }
  unsigned Peek(unsigned n) const { return static_cast<unsigned>(bitBuffer_ & LowBits(n)); }
  void Drop(unsigned n) {
    bitBuffer_ >>= n;
    bitCount_ -= n;
  }
  unsigned Take(unsigned n) {
    const unsigned v = Peek(n);
    Drop(n);
    return v;
  }
  // To the next byte boundary. The buffer may hold bits of bytes not yet
  // counted (the fast refill loads whole words); they go, so that bytes
  // read straight from the input later are not mixed with stale bits.
  void Align() {
    Drop(bitCount_ % 8);
    bitBuffer_ &= LowBits(bitCount_);
  }
  // The next byte of an aligned stream: from the bit buffer first.
  bool TakeByte(std::uint8_t& b) {
    if (bitCount_ >= 8) {
      b = static_cast<std::uint8_t>(Take(8));
      return true;
    }
    if (in_ == inEnd_) return false;
    b = *in_++;
    return true;
  }

  // Decodes one code with the bits there are. False when they are too few
  // to tell; then some bits may have been taken, so the caller restores.
  // With fewer bits than a first-level index the missing ones read as
  // anything; an entry whose code fits in the bits there are is still the
  // right one, as no code is the prefix of another.
  bool LookUp(const Entry* table, unsigned rootBits, Entry& found, const char* invalid) {
    Entry e = table[bitBuffer_ & LowBits(rootBits)];
    if (e.op & kOpSubtable) {
      if (bitCount_ < rootBits) return false;
      Drop(rootBits);
      e = table[e.value + (bitBuffer_ & LowBits(e.op & kExtraMask))];
    }
    if (e.bits > bitCount_) return false;
    if (e.op & kOpInvalid) Damaged(invalid);
    Drop(e.bits);
    found = e;
    return true;
  }

  // -- the gzip header and trailer (RFC 1952) -------------------------------

  bool ReadHeader() {
    for (;;) {
      if (headerStep_ == HeaderStep::kHeaderCheck) {
        // Read as one piece: its own bytes are not part of what it checks.
        if (!Need16Aligned(headerCheck_)) return false;
        if (headerCheck_ != (headerCrc_ & 0xFFFF)) {
          throw GzipError("the header check of " + options_.subject + " does not match its header");
        }
        return true;
      }
      std::uint8_t b;
      if (!TakeByte(b)) return false;
      headerCrc_ = Crc32Update(headerCrc_, &b, 1);
      switch (headerStep_) {
        case HeaderStep::kMagic1:
        case HeaderStep::kMagic2:
          if (b != (headerStep_ == HeaderStep::kMagic1 ? 0x1F : 0x8B)) {
            if (membersDone_ == 0) throw GzipError(options_.subject + " is not gzip data");
            throw GzipError(options_.subject + " has data after its end that is not gzip data");
          }
          headerStep_ = headerStep_ == HeaderStep::kMagic1 ? HeaderStep::kMagic2 : HeaderStep::kMethod;
          break;
        case HeaderStep::kMethod:
          if (b != 8) {
            throw GzipError(options_.subject + " uses compression method " + std::to_string(b) +
                            ", not deflate");
          }
          headerStep_ = HeaderStep::kFlags;
          break;
        case HeaderStep::kFlags:
          // Reserved bits: a reader must refuse them (RFC 1952, 2.3.1.2).
          if (b & 0xE0) throw GzipError(options_.subject + " has a gzip header with reserved flags set");
          flags_ = b;
          headerStep_ = HeaderStep::kFixedFields;
          headerCount_ = 6;  // MTIME, XFL, OS: nothing kvd uses
          break;
        case HeaderStep::kFixedFields:
          if (--headerCount_ == 0) NextHeaderStep(HeaderStep::kFixedFields);
          break;
        case HeaderStep::kExtraLength:
          extraLength_ |= static_cast<unsigned>(b) << (8 * (2 - headerCount_));
          if (--headerCount_ > 0) break;
          if (extraLength_ > 0) {
            headerStep_ = HeaderStep::kExtra;
          } else {
            NextHeaderStep(HeaderStep::kExtra);
          }
          break;
        case HeaderStep::kExtra:
          if (--extraLength_ == 0) NextHeaderStep(HeaderStep::kExtra);
          break;
        case HeaderStep::kName:
        case HeaderStep::kComment:
          // Skipped byte by byte, never collected: their length has no bound.
          if (b == 0) NextHeaderStep(headerStep_);
          break;
        case HeaderStep::kHeaderCheck:
          break;
      }
      if (headerStep_ == HeaderStep::kHeaderCheck && !(flags_ & kFlagHeaderCheck)) return true;
    }
  }

  // The step after `done`; kHeaderCheck also stands for the end of the
  // header when FHCRC is not set.
  void NextHeaderStep(HeaderStep done) {
    switch (done) {
      case HeaderStep::kFixedFields:
        if (flags_ & kFlagExtra) {
          headerStep_ = HeaderStep::kExtraLength;
          headerCount_ = 2;
          extraLength_ = 0;
          return;
        }
        [[fallthrough]];
      case HeaderStep::kExtra:
        if (flags_ & kFlagName) {
          headerStep_ = HeaderStep::kName;
          return;
        }
        [[fallthrough]];
      case HeaderStep::kName:
        if (flags_ & kFlagComment) {
          headerStep_ = HeaderStep::kComment;
          return;
        }
        [[fallthrough]];
      default:
        headerStep_ = HeaderStep::kHeaderCheck;
        return;
    }
  }

  bool Need16Aligned(unsigned& value) {
    const Checkpoint c = Save();
    std::uint8_t low, high;
    if (!TakeByte(low) || !TakeByte(high)) {
      Restore(c);
      return false;
    }
    value = low | static_cast<unsigned>(high) << 8;
    return true;
  }

  bool ReadTrailer() {
    while (trailerCount_ < 8) {
      if (!TakeByte(trailer_[trailerCount_])) return false;
      ++trailerCount_;
    }
    trailerCount_ = 0;
    Flush();
    auto word = [&](int at) {
      return std::uint32_t{trailer_[at]} | std::uint32_t{trailer_[at + 1]} << 8 |
             std::uint32_t{trailer_[at + 2]} << 16 | std::uint32_t{trailer_[at + 3]} << 24;
    };
    if (word(0) != crc_) throw GzipError("the check of " + options_.subject + " does not match its data (CRC-32)");
    if (word(4) != static_cast<std::uint32_t>(memberOut_)) {
      throw GzipError("the length check of " + options_.subject + " does not match its data (ISIZE)");
    }
    ++membersDone_;
    return true;
  }

  // -- deflate blocks (RFC 1951) --------------------------------------------

  // The block's header, and a dynamic block's code sets, are read whole or
  // not at all: cut short, they are read again from their start when more
  // input comes. They are under 600 bytes, so the input held back is small.
  bool ReadBlockStart() {
    const Checkpoint c = Save();
    if (!Need(3)) return false;
    lastBlock_ = Take(1) != 0;
    switch (Take(2)) {
      case 0: {
        Align();
        if (!Need(32)) break;
        const unsigned length = Take(16);
        if ((Take(16) ^ 0xFFFF) != length) Damaged("a stored block's length and its complement differ");
        storedLeft_ = length;
        phase_ = Phase::kStored;
        return true;
      }
      case 1:
        lit_ = fixedLit_.data();
        dist_ = fixedDist_.data();
        phase_ = Phase::kCodes;
        return true;
      case 2:
        if (!ReadCodeSets()) break;
        lit_ = dynamicLit_.data();
        dist_ = dynamicDist_.data();
        phase_ = Phase::kCodes;
        return true;
      default:
        Damaged("a block has the reserved type 3");
    }
    Restore(c);
    return false;
  }

  bool ReadCodeSets() {
    if (!Need(14)) return false;
    const unsigned literalCount = Take(5) + 257;
    const unsigned distanceCount = Take(5) + 1;
    const unsigned codeLengthCount = Take(4) + 4;
    if (literalCount > 286 || distanceCount > 30) Damaged("a block declares more codes than deflate has");
    std::uint8_t codeLengthLengths[19] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
      if (!Need(3)) return false;
      codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Take(3));
    }
    std::array<Entry, 1u << kCodeLengthRootBits> codeLengthTable;
    if (const char* wrong = BuildTable(codeLengthLengths, 19, CodeKind::kCodeLength, kCodeLengthRootBits,
                                       codeLengthTable.data(), codeLengthTable.size())) {
      Damaged(std::string(wrong) + " (code lengths)");
    }
    std::uint8_t lengths[286 + 30];
    const unsigned total = literalCount + distanceCount;
    for (unsigned n = 0; n < total;) {
      FillAvailable();
      Entry e;
      if (!LookUp(codeLengthTable.data(), kCodeLengthRootBits, e, "an invalid code length code")) return false;
      if (e.value < 16) {
        lengths[n++] = static_cast<std::uint8_t>(e.value);
        continue;
      }
      unsigned repeat = 0;
      std::uint8_t value = 0;
      if (e.value == 16) {
        if (n == 0) Damaged("a code length repeat comes before any length");
        if (!Need(2)) return false;
        repeat = 3 + Take(2);
        value = lengths[n - 1];
      } else if (e.value == 17) {
        if (!Need(3)) return false;
        repeat = 3 + Take(3);
      } else {
        if (!Need(7)) return false;
        repeat = 11 + Take(7);
      }
      if (n + repeat > total) Damaged("a code length repeat runs past the last code");
      std::fill(lengths + n, lengths + n + repeat, value);
      n += repeat;
    }
    if (lengths[256] == 0) Damaged("a block has no end-of-block code");
    if (const char* wrong = BuildTable(lengths, literalCount, CodeKind::kLiteralLength, kLitRootBits,
                                       dynamicLit_.data(), dynamicLit_.size())) {
      Damaged(std::string(wrong) + " (literals and lengths)");
    }
    if (const char* wrong = BuildTable(lengths + literalCount, distanceCount, CodeKind::kDistance,
                                       kDistRootBits, dynamicDist_.data(), dynamicDist_.size())) {
      Damaged(std::string(wrong) + " (distances)");
    }
    return true;
  }

  void EndBlock() {
    if (!lastBlock_) {
      phase_ = Phase::kBlockStart;
      return;
    }
    Align();
    phase_ = Phase::kTrailer;
  }

  bool CopyStored() {
    while (storedLeft_ > 0) {
      if (outPos_ >= kFlushAt) FlushAndSlide();
      if (bitCount_ >= 8) {
        window_[outPos_++] = static_cast<std::uint8_t>(Take(8));
        --storedLeft_;
        continue;
      }
      if (in_ == inEnd_) return false;
      const std::size_t n = std::min<std::size_t>(
          {storedLeft_, static_cast<std::size_t>(inEnd_ - in_), kFlushAt - outPos_});
      std::memcpy(window_.get() + outPos_, in_, n);
      in_ += n;
      outPos_ += n;
      storedLeft_ -= static_cast<unsigned>(n);
    }
    return true;
  }

  // True at the block's end; false when the input ran out.
  bool DecodeCodes() {
    for (;;) {
      if (outPos_ >= kFlushAt) FlushAndSlide();
      if (DecodeFast()) return true;
      if (outPos_ >= kFlushAt) continue;
      // Near the end of the input: one code at a time, each read whole or
      // left for the next piece.
      switch (DecodeOne()) {
        case Step::kEnd:
          return true;
        case Step::kShort:
          return false;
        case Step::kDone:
          break;
      }
    }
  }

  // Decodes while eight input bytes and a match's room in the output are
  // there: a refill then gives at least 56 bits, more than the longest
  // length and distance with their extra bits (48), so nothing is checked
  // per code. True at the end of the block.
  bool DecodeFast() {
    if (inEnd_ - in_ < 8) return false;
    const std::uint8_t* in = in_;
    const std::uint8_t* const inLast = inEnd_ - 8;
    std::uint64_t bits = bitBuffer_;
    unsigned count = bitCount_;
    std::uint8_t* const base = window_.get();
    std::uint8_t* out = base + outPos_;
    std::uint8_t* const outLimit = base + kFlushAt;
    const Entry* const lit = lit_;
    const Entry* const dist = dist_;
    bool ended = false;
    auto drop = [&](unsigned n) {
      bits >>= n;
      count -= n;
    };
    auto store = [&] {
      in_ = in;
      bitBuffer_ = bits;
      bitCount_ = count;
      outPos_ = static_cast<std::size_t>(out - base);
    };
    while (in <= inLast && out < outLimit) {
      // Whole bytes only are counted as taken; the bits loaded past them
      // are the same bytes' bits and are loaded again next time.
      bits |= Load64(in) << count;
      in += (63 - count) >> 3;
      count |= 56;
      Entry e = lit[bits & LowBits(kLitRootBits)];
      if (e.op & kOpSubtable) {
        drop(kLitRootBits);
        e = lit[e.value + (bits & LowBits(e.op & kExtraMask))];
      }
      drop(e.bits);
      if (e.op & kOpLiteral) {
        *out++ = static_cast<std::uint8_t>(e.value);
        continue;
      }
      if (e.op & kOpEnd) {
        ended = true;
        break;
      }
      if (e.op & kOpInvalid) {
        store();
        Damaged("an invalid literal/length code");
      }
      const unsigned length = e.value + static_cast<unsigned>(bits & LowBits(e.op));
      drop(e.op);
      Entry d = dist[bits & LowBits(kDistRootBits)];
      if (d.op & kOpSubtable) {
        drop(kDistRootBits);
        d = dist[d.value + (bits & LowBits(d.op & kExtraMask))];
      }
      drop(d.bits);
      if (d.op & kOpInvalid) {
        store();
        Damaged("an invalid distance code");
      }
      const unsigned distance = d.value + static_cast<unsigned>(bits & LowBits(d.op));
      drop(d.op);
      if (distance > static_cast<std::size_t>(out - base)) {
        store();
        Damaged("a distance reaches back before the start of the data");
      }
      out = CopyMatch(out, distance, length);
    }
    store();
    return ended;
  }

  Step DecodeOne() {
    const Checkpoint c = Save();
    FillAvailable();
    Entry e;
    if (!LookUp(lit_, kLitRootBits, e, "an invalid literal/length code")) {
      Restore(c);
      return Step::kShort;
    }
    if (e.op & kOpLiteral) {
      window_[outPos_++] = static_cast<std::uint8_t>(e.value);
      return Step::kDone;
    }
    if (e.op & kOpEnd) return Step::kEnd;
    if (!Need(e.op)) {
      Restore(c);
      return Step::kShort;
    }
    const unsigned length = e.value + Take(e.op);
    FillAvailable();
    Entry d;
    if (!LookUp(dist_, kDistRootBits, d, "an invalid distance code") || !Need(d.op)) {
      Restore(c);
      return Step::kShort;
    }
    const unsigned distance = d.value + Take(d.op);
    if (distance > outPos_) Damaged("a distance reaches back before the start of the data");
    outPos_ = static_cast<std::size_t>(CopyMatch(window_.get() + outPos_, distance, length) - window_.get());
    return Step::kDone;
  }

  static std::uint8_t* CopyMatch(std::uint8_t* out, unsigned distance, unsigned length) {
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 8) {
      // Eight bytes at a time may run up to 7 past the end, into the slack
      // behind the output; each piece's source is already written.
      do {
        std::memcpy(out, from, 8);
        out += 8;
        from += 8;
      } while (out < end);
    } else if (distance == 1) {
      std::memset(out, *from, length);
    } else {
      while (out < end) *out++ = *from++;
    }
    return end;
  }

  // -- output ---------------------------------------------------------------

  // Hands on what was decoded since the last time.
  void Flush() {
    const std::size_t n = outPos_ - flushedPos_;
    if (n == 0) return;
    if (n > options_.outputLimit - totalOut_) {
      throw GzipLimitError(options_.subject + " unpacks to more than " + std::to_string(options_.outputLimit) +
                           " bytes, the most allowed");
    }
    const auto* data = window_.get() + flushedPos_;
    crc_ = Crc32Update(crc_, data, n);
    memberOut_ += n;
    totalOut_ += n;
    flushedPos_ = outPos_;
    sink_(std::string_view(reinterpret_cast<const char*>(data), n));
  }

  void FlushAndSlide() {
    Flush();
    std::memmove(window_.get(), window_.get() + outPos_ - kWindowSize, kWindowSize);
    outPos_ = flushedPos_ = kWindowSize;
  }

  Sink sink_;
  GzipReadOptions options_;
  bool spent_ = false;

  Phase phase_ = Phase::kHeader;
  HeaderStep headerStep_ = HeaderStep::kMagic1;
  std::uint8_t flags_ = 0;
  unsigned headerCount_ = 0;
  unsigned extraLength_ = 0;
  unsigned headerCheck_ = 0;
  std::uint32_t headerCrc_ = 0;
  std::uint8_t trailer_[8] = {};
  unsigned trailerCount_ = 0;
  std::uint64_t membersDone_ = 0;

  // Input: the piece being read and what is left of earlier pieces.
  std::string pending_;
  std::size_t pendingCarried_ = 0;  // bytes of the piece in hand already counted
  const std::uint8_t* inStart_ = nullptr;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;
  std::uint64_t bytesIn_ = 0;
  std::uint64_t bytesBefore_ = 0;
  std::uint64_t bitBuffer_ = 0;
  unsigned bitCount_ = 0;

  bool lastBlock_ = false;
  unsigned storedLeft_ = 0;
  const Entry* lit_ = nullptr;
  const Entry* dist_ = nullptr;
  std::array<Entry, 1u << kLitRootBits> fixedLit_;
  std::array<Entry, 1u << kDistRootBits> fixedDist_;
  std::array<Entry, kLitTableSize> dynamicLit_;
  std::array<Entry, kDistTableSize> dynamicDist_;

  std::unique_ptr<std::uint8_t[]> window_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  std::size_t outPos_ = 0;
  std::size_t flushedPos_ = 0;
  std::uint64_t memberOut_ = 0;
  std::uint64_t totalOut_ = 0;
  std::uint32_t crc_ = 0;
};

GzipReader::GzipReader(Sink sink, GzipReadOptions options)
    : state_(std::make_unique<State>(std::move(sink), std::move(options))) {}
GzipReader::~GzipReader() = default;
void GzipReader::Feed(std::string_view compressed) { state_->Feed(compressed); }
void GzipReader::Finish() { state_->Finish(); }
std::uint64_t GzipReader::OutputSize() const { return state_->OutputSize(); }

void ReadGzipFile(const std::string& path, const GzipReader::Sink& sink, std::uint64_t outputLimit) {
  GzipReader reader(sink, {outputLimit, "\"" + path + "\""});
  platform::InputFile file;
  if (platform::Failed(file.Open(path))) throw FileOpenError(path);
  constexpr std::size_t kReadSize = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  for (;;) {
    // Asked at every read: deflate unpacks up to about 1000 times, so one
    // read may give 64 MiB of output.
    StopIfTerminating();
    std::size_t count = 0;
    if (const platform::ErrorCode code = file.Read(buffer.get(), kReadSize, count); platform::Failed(code)) {
      throw ReadError("Cannot read file " + path + ": " + InOutError::MessageFor(code));
    }
    reader.Feed(std::string_view(buffer.get(), count));
    if (count < kReadSize) break;
  }
  reader.Finish();
}

}  // namespace kvd
