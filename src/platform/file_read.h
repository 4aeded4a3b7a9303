// Reading a whole file in pieces, for the archive fingerprint, and the size
// of a directory entry. Others may read the file while it is open here but
// a writer that locks it is turned away, as with the Windows share mode
// FILE_SHARE_READ. Failures are the portable (Windows) error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/non_copyable.h"

namespace kvd::platform {

class InputFile : NonCopyable {
 public:
  InputFile() = default;
  ~InputFile();

  // kNone, or the portable code: missing, bad path, no access (also for a
  // directory), or a sharing violation when a writer holds the file.
  ErrorCode Open(const std::string& path);
  // Reads into data until size bytes are there or the file ends; count is
  // the number read, below size only at the end of the file.
  ErrorCode Read(void* data, std::size_t size, std::size_t& count);
  ErrorCode Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// The size recorded for the entry at path, following a symbolic link to
// the file it names (the bytes a reader gets); 0 for a directory, nothing
// when there is no such entry.
std::optional<std::int64_t> EntrySize(const std::string& path);

// The last byte of a file, without reading the rest; nothing for an empty
// file or one that cannot be read.
std::optional<char> LastByte(const std::string& path);

}  // namespace kvd::platform
