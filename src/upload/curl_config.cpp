#include "upload/curl_config.h"

#include <utility>

#include "platform/file_system.h"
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

CurlConfigFile::CurlConfigFile(std::string name, const std::vector<std::string>& lines) : name_(std::move(name)) {
  WriteSecretFile(name_, lines);
}

CurlConfigFile::~CurlConfigFile() { platform::RemoveFile(name_); }

}  // namespace kvd
