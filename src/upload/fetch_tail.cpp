/*
 * Reads a growing file onward from where the last call stopped, passes each piece to the sink and
 * keeps the total that the closing call compares with the file's size.
 */
#include "upload/fetch_tail.h"

#include <memory>

#include "utils/terminate_request.h"

namespace kvd {

void FetchTail::CatchUp() {
  if (broken_) return;
  if (!file_.IsOpen() && platform::Failed(file_.Open(sink_.file))) return;
  constexpr std::size_t kPiece = 256 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (unsigned reads = 1;; ++reads) {
    // Gigabytes may have arrived since the last look: stay stoppable.
    if (reads % 4 == 0) StopIfTerminating();
    std::size_t count = 0;
    if (platform::Failed(file_.Read(buffer.get(), kPiece, count))) {
      broken_ = true;
      return;
    }
    if (count > 0) sink_.piece(std::string_view(buffer.get(), count));
    handed_ += static_cast<std::int64_t>(count);
    // A short read is the end only for now: the file stays open, and the next call goes on from
    // there.
    if (count < kPiece) return;
  }
}

std::int64_t FetchTail::Finish() {
  CatchUp();
  const std::optional<std::int64_t> size = platform::EntrySize(sink_.file);
  file_.Close();
  if (!size && handed_ == 0) return 0;
  // With 300 bytes handed on and 200 in the file, the result is -1.
  if (broken_ || !size || *size != handed_) return -1;
  return handed_;
}

}  // namespace kvd
