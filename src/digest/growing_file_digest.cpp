#include "digest/growing_file_digest.h"

#include <memory>

#include "platform/file_read.h"
#include "utils/terminate_request.h"

namespace kvd {

void GrowingFileDigest::CatchUp() {
  if (broken_) return;
  if (!file_.IsOpen()) {
    // Not made yet, or (on Windows) held by a writer that shares it with no
    // reader: Finish then reads it whole.
    if (platform::Failed(file_.Open(fileName_))) return;
  }
  constexpr std::size_t kPiece = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  // The archiver may have written gigabytes since the last look, on a slow
  // disk: asking for a stop every 1 MiB keeps the run stoppable at once.
  constexpr unsigned kReadsPerStopCheck = 16;
  for (unsigned reads = 1;; ++reads) {
    if (reads % kReadsPerStopCheck == 0) StopIfTerminating();
    std::size_t count = 0;
    if (platform::Failed(file_.Read(buffer.get(), kPiece, count))) {
      broken_ = true;
      return;
    }
    md5_.Update(buffer.get(), count);
    read_ += static_cast<std::int64_t>(count);
    // Short: the end of what is written so far.
    if (count < kPiece) return;
  }
}

FileFingerprint GrowingFileDigest::Finish() {
  CatchUp();
  const std::optional<std::int64_t> size = platform::EntrySize(fileName_);
  if (!broken_ && file_.IsOpen() && size && *size == read_) return {read_, md5_.HexDigest()};
  file_.Close();
  FileFingerprint whole;
  whole.digest = MD5OfFile(fileName_);
  whole.size = platform::EntrySize(fileName_).value_or(0);
  return whole;
}

}  // namespace kvd
