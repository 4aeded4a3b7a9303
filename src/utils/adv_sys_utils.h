// File-name and file-listing helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvd {

// The file name of path without its extension. Only the last extension
// counts, and its first occurrence in the name is removed (a.exe.b.exe
// gives a.b.exe). Folder separators are "\\", ":" and the platform's own.
std::string FileNameWithoutExt(const std::string& path);

// path with its extension replaced; a leading "." on extension is optional.
std::string ChangeExtension(const std::string& path, const std::string& extension);

// Attribute requests of ListFiles: the selection asks for 35, everything
// is 63 (values as in platform/directory.h).
inline constexpr int kListSelection = 35;
inline constexpr int kListEverything = 63;

// True when an entry with these attributes passes a ListFiles request: it
// is kept out only by a special attribute (hidden, system, volume label,
// directory) that the request lacks.
bool PassesAttributeFilter(int entryAttributes, int requested);

// True when name matches the last part of a mask: "*" any run of
// characters, "?" any one; "*" and "*.*" match every name.
bool MatchesMask(std::string_view name, std::string_view pattern);

// Adds to names, in the order the system lists them, every entry of the
// mask's folder whose name matches the mask's last part and that passes
// the attribute filter. A folder that cannot be listed adds nothing.
void ListFiles(const std::string& mask, int attributes, std::vector<std::string>& names);

}  // namespace kvd
