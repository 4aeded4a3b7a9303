#include "tools/completion_hook.h"

#include "tools/run_tool.h"

namespace kvd {

void RunCompletionHook(const std::string& wget) {
  if (!wget.empty()) RunTool("wget.exe", wget);
}

}  // namespace kvd
