#include "utils/file_names.h"

#include "platform/file_system.h"

namespace kvd {
namespace {

bool IsFolderBreak(char c) { return c == '\\' || c == ':' || c == platform::kPathDelim; }

std::size_t AfterLastBreak(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsFolderBreak(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

std::string FileNameWithoutExt(const std::string& path) {
  const std::size_t nameStart = AfterLastBreak(path);
  const std::string name = path.substr(nameStart);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  const std::string ext = name.substr(dot);
  std::string result = name;
  result.erase(name.find(ext), ext.size());
  return result;
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  std::string result = path.substr(0, AfterLastBreak(path)) + FileNameWithoutExt(path);
  if (extension.empty() || extension.front() != '.') result += '.';
  return result + extension;
}

std::string AbsolutePath(const std::string& base, const std::string& path) {
  if (path.empty()) return path;
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
                     ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
  if (path[0] == '/' || path[0] == '\\' || path[0] == platform::kPathDelim || drive) return path;
  if (base.empty() || base.back() == platform::kPathDelim) return base + path;
  return base + platform::kPathDelim + path;
}

}  // namespace kvd
