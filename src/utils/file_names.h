// File names as the program takes them apart: folder breaks are "\\", ":"
// and the platform's own separator.
#pragma once

#include <string>

namespace kvd {

// The file name of path without its extension. Only the last extension
// counts, and its first occurrence in the name is removed (a.exe.b.exe
// gives a.b.exe). Folder separators are "\\", ":" and the platform's own.
std::string FileNameWithoutExt(const std::string& path);

// path with its extension replaced; a leading "." on extension is optional.
std::string ChangeExtension(const std::string& path, const std::string& extension);

}  // namespace kvd
