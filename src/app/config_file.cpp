/*
 * Guards, reads and judges the configuration file in three separate steps. RefuseUnsafeConfigFile
 * has to come before ReadConfigText, which makes no check of its own on what it opens.
 * JudgeConfigLines works on the text alone and reports without throwing.
 */
#include "app/config_file.h"

#include "platform/file_read.h"
#include "platform/profile.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

constexpr std::size_t kMostLineWarnings = 10;

bool HasSection(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(at, end - at));
    if (!line.empty() && line.front() == '[') return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

void RefuseUnsafeConfigFile(const std::string& path) {
  if (const std::string why = platform::ProfileFileRefusal(path); !why.empty()) {
    throw Exception("The configuration file " + path + " " + why);
  }
}

std::string ReadConfigText(const std::string& path) {
  platform::InputFile file;
  if (platform::Failed(file.Open(path))) throw FileOpenError(path);
  // One byte more than the limit, so a file that outgrew it gives a text longer than the limit,
  // not one that seems to fit.
  std::string text(platform::kMostProfileBytes + 1, '\0');
  std::size_t count = 0;
  const platform::ErrorCode code = file.Read(text.data(), text.size(), count);
  // Closed before the code is judged, so a failed read throws with the file already closed.
  file.Close();
  if (platform::Failed(code)) throw InOutError(code);
  text.resize(count);
  return text;
}

ConfigLineReport JudgeConfigLines(const std::string& text) {
  ConfigLineReport report;
  bool anyKey = false;
  std::size_t malformed = 0;
  for (const platform::ProfileKey& k : platform::ProfileKeys(text)) {
    if (!k.noEquals) {
      anyKey = true;
      continue;
    }
    // Counting goes on past the limit: 13 such lines give ten warnings and then "3 more lines".
    if (++malformed > kMostLineWarnings) continue;
    report.warnings.push_back("line " + std::to_string(k.line) + " of the configuration file " +
                              (k.section.empty() ? "(before the first section)" : "(in [" + ControlShown(k.section) + "])") +
                              " is no key=value line and is ignored");
  }
  if (malformed > kMostLineWarnings) {
    report.warnings.push_back(std::to_string(malformed - kMostLineWarnings) +
                              " more lines of the configuration file are no key=value line and are ignored");
  }
  // Section headers are searched for separately, as a file may hold one and yet no key. An empty
  // file has no malformed line and is not reported here.
  report.nothingUnderstood = malformed > 0 && !anyKey && !HasSection(text);
  return report;
}

}  // namespace kvd
