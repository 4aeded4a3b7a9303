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

// path as an absolute path: as it is when it already is one ("/x", "\\x",
// "C:\\x"), else below base (a folder, with or without a separator at its
// end). An empty path stays empty.
std::string AbsolutePath(const std::string& base, const std::string& path);

}  // namespace kvd
