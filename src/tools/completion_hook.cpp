#include "tools/completion_hook.h"

#include "platform/application.h"
#include "tools/run_tool.h"

namespace kvd {

void RunCompletionHook(const std::string& wget, const char* what) {
  if (wget.empty()) return;
  const ToolRun hook = RunTool("wget.exe", wget);
  if (!hook.started || Failed(hook.end.unreadable) || hook.end.signalled || hook.end.code != 0) {
    platform::ShowWarning(std::string(what) + " " + DescribeEnd(hook));
  }
}

}  // namespace kvd
