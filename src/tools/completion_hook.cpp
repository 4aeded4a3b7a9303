#include "tools/completion_hook.h"

#include "platform/application.h"
#include "tools/run_tool.h"

namespace kvd {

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
