#include "tools/run_tool.h"

#include "platform/application.h"
#include "platform/process.h"
#include "tools/command_line.h"

namespace kvd {

void RunTool(const std::string& program, const std::string& parameters) {
  std::unique_ptr<platform::ToolProcess> tool =
      platform::StartTool({program, parameters, SplitCommandLine(parameters)});
  if (!tool) return;
  for (;;) {
    platform::ProcessMessages();
    const bool ended = tool->WaitForEnd(100);
    if (ended || platform::IsTerminating()) return;
  }
}

}  // namespace kvd
