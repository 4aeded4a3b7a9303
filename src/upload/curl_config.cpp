#include "upload/curl_config.h"

#include <cstdlib>
#include <sstream>

#include "utils/errors.h"
#include "utils/secret_files.h"
#include "utils/text_utils.h"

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

ToolRun RunCurl(const std::string& base, const std::vector<std::string>& lines, int stallSeconds,
                std::function<void()> eachCycle) {
  const CurlConfigFile file(base, lines);
  ToolWatch watch;
  watch.captureOutput = true;
  watch.stallSeconds = stallSeconds;
  watch.eachCycle = std::move(eachCycle);
  return RunTool({platform::ToolRole::kCurl, file.Arguments()}, watch);
}

namespace {

std::string CurlMessage(const std::string& output, int& code) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("curl: ")) continue;
    std::string text = line.substr(6);
    if (text.starts_with("(")) {
      const std::size_t close = text.find(") ");
      if (close != std::string::npos) {
        code = std::atoi(text.substr(1, close - 1).c_str());
        text = text.substr(close + 2);
      }
    }
    // curl ends some messages with a blank ("... to HOST:PORT ").
    return Trim(text);
  }
  return {};
}

}  // namespace

std::string CurlFailure(const ToolRun& curl, const std::string& stalled, int& code) {
  code = 0;
  if (!curl.started) return "the curl tool " + DescribeEnd(curl);
  if (curl.stalled) return stalled;
  if (!Failed(curl.end.unreadable) && !curl.end.signalled && curl.end.code == 0) return {};
  const std::string message = CurlMessage(curl.output, code);
  return message.empty() ? "curl " + DescribeEnd(curl) : message + " (curl " + DescribeEnd(curl) + ")";
}

}  // namespace kvd
