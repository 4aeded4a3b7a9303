// A gzip stream writer (deflate, RFC 1951, in the gzip wrapper of RFC 1952)
// for text kvd writes itself, such as the nightly index, where no gzip tool
// can be assumed. Built for speed first: greedy LZ77 over a 32 KiB window
// with one candidate per hash of four bytes, and each block sent as dynamic
// Huffman, fixed Huffman or stored, whichever is smallest.
//
// The same input always gives the same bytes, on every system and however it
// is cut into pieces: the header holds no name, mtime 0 and OS 255.
//
// Usage:
//   GzipWriter gz([&](std::string_view bytes) { file.Write(bytes); });
//   for (...) gz.Write(line);
//   gz.Finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "digest/crc32.h"
#include "platform/file_system.h"
#include "platform/non_copyable.h"

namespace kvd {

class GzipWriter : platform::NonCopyable {
 public:
  // Receives the compressed stream in pieces of 64 KiB or more (the last
  // may be shorter). What it raises reaches the caller of Write or Finish;
  // the writer takes no further input after that.
  using Sink = std::function<void(std::string_view)>;

  explicit GzipWriter(Sink sink);
  ~GzipWriter();

  // Pieces of any size; short ones cost a copy into the input buffer.
  void Write(std::string_view text) {
    if (text.size() <= kInputCapacity - end_) {
      if (!text.empty()) std::memcpy(input_.get() + end_, text.data(), text.size());
      end_ += text.size();
    } else {
      WriteMore(text);
    }
  }
  // Ends the stream: the last block, then CRC-32 and ISIZE. ISIZE is the
  // input size modulo 2^32, as RFC 1952 has it, so an input of 4 GiB or more
  // is still a valid stream (gzip -l then shows the size modulo 2^32).
  void Finish();

  std::uint64_t BytesIn() const { return bytesIn_ + (end_ - pos_); }

 private:
  static constexpr std::size_t kWindow = 32768;
  static constexpr std::size_t kChunk = 128 * 1024;
  static constexpr std::size_t kInputCapacity = kWindow + kChunk;

  void WriteMore(std::string_view text);
  void CompressBuffered(bool last);
  std::size_t FindMatches(std::size_t limit);
  void EmitBlock(std::size_t start, std::size_t stop, bool last);
  void EmitStored(std::size_t start, std::size_t stop, bool last);
  void PutBits(std::uint64_t bits, unsigned count);
  void AlignToByte();
  void PassToSink(bool always);

  Sink sink_;
  std::unique_ptr<unsigned char[]> input_;
  std::size_t end_ = 0;  // bytes held in input_
  std::size_t pos_ = 0;  // the first of them not yet compressed
  std::unique_ptr<std::int32_t[]> head_;  // the last position of each hash
  std::unique_ptr<std::uint32_t[]> tokens_;
  std::size_t tokenCount_ = 0;
  std::uint32_t literalFreq_[286] = {};
  std::uint32_t distanceFreq_[30] = {};
  std::unique_ptr<unsigned char[]> output_;
  std::size_t outputUsed_ = 0;
  std::uint64_t bitBuffer_ = 0;  // bits not yet in output_, first bit lowest
  unsigned bitCount_ = 0;
  Crc32 crc_;
  std::uint64_t bytesIn_ = 0;
  bool closed_ = false;
};

// A gzip file written through GzipWriter: created (or emptied) readable and
// writable by its owner alone. Every failure of the file raises InOutError
// naming the file.
class GzipFile : platform::NonCopyable {
 public:
  explicit GzipFile(const std::string& path);
  // Closes without raising; a file not closed lacks its end, and gzip -t
  // says so. Call Close() to finish it and see errors.
  ~GzipFile();

  void Write(std::string_view text) { writer_.Write(text); }
  void Close();

 private:
  void Store(std::string_view bytes);

  std::string path_;
  platform::OutputFile file_;
  GzipWriter writer_;
};

}  // namespace kvd
