/*
 * Fills a hook's argument string with the run's figures, and runs the fetcher on a finished
 * string. Neither function calls the other: the caller fills the placeholders first. A fetcher
 * that fails only causes a warning, but a terminate request seen while it runs still leaves as an
 * exception from RunTool.
 */
#include "tools/completion_hook.h"

#include "platform/application.h"
#include "tools/run_tool.h"
#include "utils/text_utils.h"

namespace kvd {

std::string WithHookFigures(const std::string& arguments, const HookFigures& f) {
  const struct {
    const char* name;
    std::string value;
  } placeholders[] = {
      {"{status}", f.status},
      {"{files}", std::to_string(f.files)},
      {"{bytes}", std::to_string(f.bytes)},
      {"{seconds}", std::to_string(f.seconds)},
      // The only free text: encoded, it can neither split the argument
      // string nor end the URL's query.
      {"{error}", UrlEncoded(f.error)},
  };
  std::string out;
  std::size_t pos = 0;
  // One pass from left to right: values go straight to the output and are never scanned again, so
  // a value holding "{files}" would stay as it is. A brace that opens no known placeholder is
  // copied as one character.
  while (pos < arguments.size()) {
    bool replaced = false;
    if (arguments[pos] == '{') {
      for (const auto& p : placeholders) {
        if (arguments.compare(pos, std::char_traits<char>::length(p.name), p.name) == 0) {
          out += p.value;
          pos += std::char_traits<char>::length(p.name);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += arguments[pos++];
  }
  return out;
}

void RunCompletionHook(const std::string& wget, const char* what, const HookBounds& bounds) {
  if (wget.empty()) return;
  ToolWatch watch;
  watch.stallSeconds = bounds.stallSeconds;
  watch.totalSeconds = bounds.totalSeconds;
  const ToolRun hook = RunTool({platform::ToolRole::kFetcher, wget}, watch);
  if (!hook.started || hook.stalled || hook.overtime || Failed(hook.end.unreadable) ||
      hook.end.signalled || hook.end.code != 0) {
    platform::ShowWarning(std::string(what) + " " + DescribeEnd(hook));
  }
}

}  // namespace kvd
