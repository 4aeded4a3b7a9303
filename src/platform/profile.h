// The configuration reader: INI sections and keys read the way the Windows
// profile-string reader reads them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace kvd::platform {

// Room for the value text; longer values are cut to its size less one.
constexpr std::size_t kProfileBufferSize = 2048;

// The most a configuration file may hold: a few dozen lines are enough.
constexpr std::size_t kMostProfileBytes = 1024 * 1024;

class ProfileReader {
 public:
  virtual ~ProfileReader() = default;
  // The value, or defaultValue when the key is missing. *cut (when given)
  // tells whether the text was longer than the buffer and so was cut.
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, bool* cut = nullptr) const = 0;
};

// Why the existing entry at path must not be read as the configuration, with
// the fix where there is one, or empty when it may: it must be a regular file
// (a FIFO, a device or a folder is refused, without waiting on it) of at most
// kMostProfileBytes; on POSIX it must not be writable by group or others,
// and belong to root or to the user running kvd. The text completes "The
// configuration file PATH ...". An entry that cannot be opened is left to
// OpenProfile.
std::string ProfileFileRefusal(const std::string& path);

// Opens a reader on an existing file, never waiting on one that is no
// regular file (refused as kAccessDenied) and reading at most
// kMostProfileBytes. Returns kNone or the portable error code when the file
// exists but cannot be read.
ErrorCode OpenProfile(const std::string& path, std::unique_ptr<ProfileReader>& out);

// The lookup itself over the file's text: sections and keys without regard
// to case, the first match wins, blanks around the value dropped, one pair
// of matching surrounding quotes removed, ";" lines ignored, the value cut
// to bufferSize - 1 characters (*cut then true). Portable, so every reader
// agrees.
std::string ProfileLookup(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize = kProfileBufferSize, bool* cut = nullptr);

// Every key the file's text holds, with its section, in file order and as
// written, by the same rules as the lookup (comments, blanks, a leading
// byte-order mark); keys before the first section have an empty one. For
// a check that names the keys nothing reads. A line that is neither a
// section, a key nor a comment comes as its text with noEquals set: the
// readers pass over it. line counts from 1.
struct ProfileKey {
  std::string section;
  std::string key;
  bool noEquals = false;
  int line = 0;
};
std::vector<ProfileKey> ProfileKeys(const std::string& content);

// Whether two section or key names are the same to the lookup.
bool SameProfileName(const std::string& a, const std::string& b);

}  // namespace kvd::platform
