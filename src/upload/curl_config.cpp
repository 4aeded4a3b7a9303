#include "upload/curl_config.h"

#include <cstdlib>
#include <cstring>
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

// Written after each request of a turn, with curl's exit status for it:
// to standard error, which is not buffered, after an answer that
// "no-buffer" let out as it came, so a curl stopped later has already
// shown how this request ended, and curl's own message comes before it.
constexpr char kTurnEndOpen[] = "\n<kvd-request-end ";
constexpr char kTurnEndClose[] = ">\n";

}  // namespace

std::vector<std::string> CurlInTurn(const std::vector<std::vector<std::string>>& requests) {
  std::vector<std::string> lines{"fail-early"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) lines.push_back("next");
    lines.insert(lines.end(), requests[i].begin(), requests[i].end());
    lines.push_back("no-buffer");
    lines.push_back(CurlOption("write-out", std::string("%{stderr}") + kTurnEndOpen + "%{exitcode}" + kTurnEndClose));
  }
  return lines;
}

std::vector<ToolRun> SplitCurlTurns(const ToolRun& curl, std::size_t count) {
  ToolRun unfinished = curl;
  unfinished.output.clear();
  std::vector<ToolRun> runs(count, unfinished);
  const std::string& output = curl.output;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t open = output.find(kTurnEndOpen, at);
    const std::size_t digits = open == std::string::npos ? open : open + std::strlen(kTurnEndOpen);
    const std::size_t close = open == std::string::npos ? open : output.find(kTurnEndClose, digits);
    const std::string code = close == std::string::npos ? "" : output.substr(digits, close - digits);
    if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos) {
      // Under way when curl stopped (or its output was cut at kMaxOutput).
      runs[i].output = output.substr(at);
      break;
    }
    runs[i].output = output.substr(at, open - at);
    at = close + std::strlen(kTurnEndClose);
    if (code == "0") {
      runs[i].stalled = runs[i].overtime = false;
      runs[i].boundSeconds = 0;
      runs[i].end = platform::ToolEnd{};
      continue;
    }
    // curl stopped here; should its status not say so, this one's does.
    if (!Failed(curl.end.unreadable) && !curl.end.signalled && curl.end.code == 0) {
      runs[i].end.code = std::atoi(code.c_str());
    }
    break;
  }
  return runs;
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
