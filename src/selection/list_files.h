// Listing the entries of one folder that pass an attribute request and a
// name mask: the one folder listing of the program, used by the file
// selection and by ListFiles alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/errors.h"

namespace kvd {

// Attribute requests: the selection asks for 35 (read-only, hidden,
// archive), everything is 63 (values as in platform/directory.h).
inline constexpr int kListSelection = 35;
inline constexpr int kListEverything = 63;

// True when an entry with these attributes passes a request: it is kept out
// only by a special attribute (hidden, system, volume label, directory)
// that the request lacks.
bool PassesAttributeFilter(int entryAttributes, int requested);

// True when name matches the last part of a mask: "*" any run of
// characters, "?" any one; "*" and "*.*" match every name.
bool MatchesMask(std::string_view name, std::string_view pattern);

// One folder's passing entries, in the order the system lists them.
class FolderListing {
 public:
  platform::ErrorCode Open(const std::string& folder, int attributes,
                           std::string_view pattern = "*");
  // The next passing entry's name, valid until the next call; false at the end.
  bool Next(std::string_view& name);
  // Last-write time, fresh attributes and size of the entry Next() gave last;
  // kFileNotFound when it vanished since it was listed, else the reason.
  platform::ErrorCode Status(std::int64_t& lastWriteUnix, int& attributes,
                             std::uint64_t* size = nullptr) {
    return reader_.Status(lastWriteUnix, attributes, size);
  }
  // Once Next() gave false: kNone at the folder's end, else why it stopped.
  platform::ErrorCode ReadError() const { return reader_.ReadError(); }
  void Close() { reader_.Close(); }

 private:
  platform::DirectoryReader reader_;
  platform::DirectoryEntry entry_;
  int attributes_ = kListEverything;
  std::string pattern_;
};

// Adds to names, in the order the system lists them, every entry of the
// mask's folder whose name matches the mask's last part and that passes
// the attribute filter. A folder that cannot be listed adds nothing.
void ListFiles(const std::string& mask, int attributes, std::vector<std::string>& names);

}  // namespace kvd
