// Reading gzip data (RFC 1952 around RFC 1951 deflate) in-process, for the
// nightly indexes kvd fetches back from the server: on Windows no gzip tool
// can be assumed, and the bytes are untrusted. Compressed bytes arrive in
// pieces of any size through Feed; the decompressed bytes go to the sink as
// they are produced, in pieces of at most a few hundred KiB. Finish says
// whether the data ended exactly at the end of a member.
//
// Whatever the bytes, the reader neither crashes nor loops, holds a bounded
// amount of memory (its 32 KiB window, its output buffer and under 1 KiB of
// pending input beyond the piece being fed), and hands on at most
// outputLimit bytes. Members written one after another are read in sequence,
// as gzip -d does; anything else after the last member is refused.
//
//   GzipReader reader([&](std::string_view piece) { text += piece; });
//   while (more) reader.Feed(NextPiece());
//   reader.Finish();  // raises GzipError unless the data was whole
//
// A failure raises GzipError (GzipLimitError for the output limit) whose
// message names the subject ("the index") and what is wrong with it; the
// sink's own exceptions pass through. After either, the reader is spent: any
// further call raises GzipError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/errors.h"

namespace kvd {

// Data that is not whole, sound gzip: the message says why.
class GzipError : public Exception {
 public:
  using Exception::Exception;
};

// Data that unpacks to more than the reader was allowed to hand on.
class GzipLimitError : public GzipError {
 public:
  using GzipError::GzipError;
};

struct GzipReadOptions {
  // The most decompressed bytes handed to the sink, all members together:
  // a small hostile file must not fill the disk.
  std::uint64_t outputLimit = std::uint64_t{4} << 30;
  // What the messages call the data.
  std::string subject = "the index";
};

class GzipReader {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit GzipReader(Sink sink, GzipReadOptions options = {});
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Decompresses as much of the data so far as can be, handing it on.
  void Feed(std::string_view compressed);
  // Raises GzipError unless the data ended right after a whole member
  // (also for no data at all).
  void Finish();

  // Decompressed bytes handed to the sink so far.
  std::uint64_t OutputSize() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Reads the gzip file at path through GzipReader, with the file's name in
// quotes as the subject of its messages. Raises FileOpenError when the file
// cannot be opened, ReadError when a read fails, GzipError as above, and
// RunTerminated within a few MiB once a terminate request came.
void ReadGzipFile(const std::string& path, const GzipReader::Sink& sink,
                  std::uint64_t outputLimit = GzipReadOptions{}.outputLimit);

}  // namespace kvd
