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
// and then ends with status 1 as bsdtar does. --extract and --list read
// back what it writes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The tar inside a gzip of stored blocks, as Gzip above writes it; empty
// when the data is not one (or its check fails).
bool Gunzip(const std::string& gz, std::string& out) {
  if (gz.size() < 18 || gz.compare(0, 3, "\x1f\x8b\x08", 3) != 0 || gz[3] != 0) return false;
  std::size_t at = 10;
  for (bool last = false; !last;) {
    if (at + 5 > gz.size()) return false;
    const unsigned char head = static_cast<unsigned char>(gz[at]);
    if ((head >> 1) != 0) return false;  // only stored blocks
    last = head & 1;
    const std::size_t n = static_cast<unsigned char>(gz[at + 1]) | static_cast<unsigned char>(gz[at + 2]) << 8;
    at += 5;
    if (at + n > gz.size()) return false;
    out.append(gz, at, n);
    at += n;
  }
  if (at + 8 != gz.size()) return false;
  std::uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = crc << 8 | static_cast<unsigned char>(gz[at + i]);
  return crc == Crc32(out);
}

// --extract or --list of a gzip-compressed tar as this stand-in writes it;
// like bsdtar, -v names each member on standard error ("x NAME"), names
// that climb out or are absolute are refused, and --keep-old-files
// refuses an existing file.
int Unpack(const std::string& archive, const std::string& folder, bool extract, bool verbose, bool keepOld) {
  std::string gz;
  if (archive == "-") {
    _setmode(_fileno(stdin), _O_BINARY);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) gz.append(buf, n);
  } else {
    std::ifstream in(archive, std::ios::binary);
    if (!in) return 1;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    gz = bytes.str();
  }
  std::string tar;
  if (!Gunzip(gz, tar)) {
    std::fprintf(stderr, "tar: Error opening archive: Unrecognized archive format\n");
    return 1;
  }
  int status = 0;
  for (std::size_t at = 0; at + 512 <= tar.size(); ) {
    const char* h = tar.data() + at;
    if (h[0] == '\0') break;
    std::string name(h, strnlen(h, 100));
    if (h[345] != '\0') name = std::string(h + 345, strnlen(h + 345, 155)) + "/" + name;
    const std::size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    at += 512;
    const std::string data = tar.substr(at, size);
    at += (size + 511) / 512 * 512;
    if (!extract) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    if (verbose) std::fprintf(stderr, "x %s\n", name.c_str());
    if (name.empty() || name[0] == '/' || ("/" + name + "/").find("/../") != std::string::npos) {
      std::fprintf(stderr, "tar: %s: Path contains '..'\n", name.c_str());
      status = 1;
      continue;
    }
    std::string path = folder;
    for (std::size_t from = 0, slash; (slash = name.find('/', from)) != std::string::npos; from = slash + 1) {
      path += "\\" + name.substr(from, slash - from);
      CreateDirectoryA(path.c_str(), nullptr);
    }
    path = folder + "\\" + name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    if (keepOld && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "tar: %s: Cannot extract through an existing file\n", name.c_str());
      status = 1;
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) status = 1;
  }
  return status;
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
  std::string archive, list, folder = ".";
  bool create = false, gzip = false, extract = false, listing = false, verbose = false, keepOld = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--create") create = true;
    else if (a == "--extract") extract = true;
    else if (a == "--list") listing = true;
    else if (a == "--verbose") verbose = true;
    else if (a == "--keep-old-files") keepOld = true;
    else if (a == "--gzip") gzip = true;
    else if (a.rfind("--file=", 0) == 0) archive = a.substr(7);
    else if (a.rfind("--files-from=", 0) == 0) list = a.substr(13);
    else if (a.rfind("--directory=", 0) == 0) folder = a.substr(12);
    else {
      std::fprintf(stderr, "tar: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if ((extract || listing) && !archive.empty()) return Unpack(archive, folder, extract, verbose, keepOld);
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
