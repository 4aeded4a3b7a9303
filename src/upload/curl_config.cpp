#include "upload/curl_config.h"

#include "platform/file_system.h"
#include "utils/secret_files.h"
#include "utils/text_file.h"

namespace kvd {

std::string CurlQuoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string CurlOption(const std::string& name, const std::string& value) { return name + " = " + CurlQuoted(value); }

CurlConfigFile::CurlConfigFile(const std::string& base, const std::vector<std::string>& lines, int slot)
    : name_(OwnSecretFileName(base, slot)) {
  WriteSecretFile(name_, lines);
}

CurlConfigFile::~CurlConfigFile() { platform::RemoveFile(name_); }

}  // namespace kvd
