// tar.exe for the Windows tests: takes --create --file=ARCHIVE --gzip
// --files-from=LIST as the archiving step gives them, records how it was
// started, and writes a real gzip-compressed tar archive of the listed
// files (deflate's stored blocks: valid gzip, nothing compressed); ARCHIVE
// "-" is standard output, for the encrypting pipeline. While
// "tar.hold" exists in its folder it waits, so a test can look at kvd's
// window in the middle of a run. With "tar.fail" there it fails as bsdtar
// does: half an archive and exit status 1. A listed file it cannot read,
// or whose name ends in what "tar.unreadable" holds, it leaves out and
// names as bsdtar does ("tar: Couldn't open PATH: Permission denied"),
// and then ends with status 1 as bsdtar does.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record.h"

namespace {

std::uint32_t Crc32(const std::string& data) {
  static std::uint32_t table[256];
  if (table[1] == 0) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Gzip(const std::string& data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  do {
    const std::size_t n = data.size() - pos > 65535 ? 65535 : data.size() - pos;
    const bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data, pos, n);
    pos += n;
  } while (pos < data.size());
  PutLe32(out, Crc32(data));
  PutLe32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

void Octal(char* field, std::size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

// A member name as GNU tar stores an absolute path: no drive, no leading
// separator, "/" between folders.
std::string MemberName(std::string path) {
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

bool AddMember(std::string& tar, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string data = content.str();
  const std::string name = MemberName(path);
  char header[512] = {};
  if (name.size() <= 100) {
    std::memcpy(header, name.data(), name.size());
  } else {
    const std::size_t cut = name.rfind('/', 155);
    if (cut == std::string::npos || name.size() - cut - 1 > 100) return false;
    std::memcpy(header + 345, name.data(), cut);
    std::memcpy(header, name.data() + cut + 1, name.size() - cut - 1);
  }
  Octal(header + 100, 8, 0644);
  Octal(header + 108, 8, 0);
  Octal(header + 116, 8, 0);
  Octal(header + 124, 12, data.size());
  Octal(header + 136, 12, 0);
  header[156] = '0';
  std::memcpy(header + 257, "ustar\0" "00", 8);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char b : header) sum += b;
  std::snprintf(header + 148, 8, "%06o", sum);
  header[155] = ' ';
  tar.append(header, 512);
  tar += data;
  tar.append((512 - data.size() % 512) % 512, '\0');
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kvd::standin::Record("tar");
  // Out of the way of kvd's window while the test looks at it.
  if (GetFileAttributesA("tar.hold") != INVALID_FILE_ATTRIBUTES) {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_MINIMIZE);
  }
  for (int waited = 0; waited < 120000 && GetFileAttributesA("tar.hold") != INVALID_FILE_ATTRIBUTES;
       waited += 50) {
    Sleep(50);
  }
  std::string archive, list;
  bool create = false, gzip = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--create") create = true;
    else if (a == "--gzip") gzip = true;
    else if (a.rfind("--file=", 0) == 0) archive = a.substr(7);
    else if (a.rfind("--files-from=", 0) == 0) list = a.substr(13);
    else {
      std::fprintf(stderr, "tar: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!create || !gzip || archive.empty() || list.empty()) return 2;
  std::ifstream names(list, std::ios::binary);
  if (!names) return 2;
  std::string unreadable;
  if (std::ifstream marked("tar.unreadable", std::ios::binary); marked) std::getline(marked, unreadable);
  std::string tar;
  int status = 0;
  std::fprintf(stderr, "tar: Removing leading drive letter from member names\n");
  for (std::string line; std::getline(names, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const bool refused = !unreadable.empty() && line.size() >= unreadable.size() &&
                         line.compare(line.size() - unreadable.size(), unreadable.size(), unreadable) == 0;
    if (GetFileAttributesA(line.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "tar: %s: Cannot stat: No such file or directory\n", line.c_str());
      status = 1;
    } else if (refused || !AddMember(tar, line)) {
      std::fprintf(stderr, "tar: Couldn't open %s: Permission denied\n", line.c_str());
      status = 1;
    }
  }
  if (status != 0) std::fprintf(stderr, "tar: Error exit delayed from previous errors.\n");
  tar.append(1024, '\0');
  std::string packed = Gzip(tar);
  if (GetFileAttributesA("tar.fail") != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "tar: Write error\n");
    packed.resize(packed.size() / 2);
    status = 1;
  }
  if (archive == "-") {
    _setmode(_fileno(stdout), _O_BINARY);
    const bool written = std::fwrite(packed.data(), 1, packed.size(), stdout) == packed.size();
    return std::fflush(stdout) == 0 && written ? status : 2;
  }
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  return out ? status : 2;
}
