/*
 * Formats a digest as one md5sum line, and finds one again by scanning such text line by line
 * until the first well-formed match.
 */
#include "digest/digest_file.h"

#include <cstddef>

namespace kvd {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string Md5sumLine(const std::string& hexDigest, const std::string& fileName) {
  std::string line = hexDigest;
  for (char& c : line) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  return line + "  " + fileName + "\n";
}

std::string RecordedDigest(const std::string& text, const std::string& fileName) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // A CR kept from CRLF text would fail the length test below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // 32 digits plus two separators make 34, so a.gz needs exactly 38; checking length first keeps
    // the indexing in range.
    if (line.size() != 34 + fileName.size() || line[32] != ' ' || (line[33] != ' ' && line[33] != '*')) continue;
    if (line.compare(34, std::string::npos, fileName) != 0) continue;
    std::string digest = line.substr(0, 32);
    bool hex = true;
    for (char& c : digest) {
      hex = hex && IsHex(c);
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    // After a non-hex digit the scan goes on, so a later line can still match.
    if (hex) return digest;
  }
  return {};
}

}  // namespace kvd
