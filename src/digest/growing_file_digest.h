// The fingerprint of a file that another program is still writing from
// start to end (the archiver writing the archive): what it has written so
// far is read and digested while it writes, so that once it has ended only
// the last piece is left, and no second read of the whole file is needed.
#pragma once

#include <cstdint>
#include <string>

#include "digest/md5.h"
#include "platform/file_read.h"

namespace kvd {

struct FileFingerprint {
  std::int64_t size = 0;
  std::string digest;  // MD5, upper-case hexadecimal
};

class GrowingFileDigest {
 public:
  explicit GrowingFileDigest(std::string fileName) : fileName_(std::move(fileName)) {}

  // Digests what has been written since the last call. A file not there
  // yet is looked for again, one that cannot be read is left to Finish.
  // Raises RunTerminated for a terminate request, and nothing else.
  void CatchUp();
  // Once the writer has ended: the size and digest of the whole file. When
  // following it failed, or what was read is not the file as it now stands
  // (its size differs: it was replaced or rewritten), the file is read once
  // more from the start, which raises FileOpenError or ReadError as
  // MD5OfFile does. Raises RunTerminated as CatchUp does.
  FileFingerprint Finish();

 private:
  std::string fileName_;
  platform::InputFile file_;
  Md5 md5_;
  std::int64_t read_ = 0;
  bool broken_ = false;
};

}  // namespace kvd
