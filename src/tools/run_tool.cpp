#include "tools/run_tool.h"

#include <chrono>
#include <optional>

#include "platform/application.h"
#include "tools/command_line.h"

namespace kvd {
namespace {

// A tool that floods its output is still read to the end (it would block
// otherwise); only the beginning is kept.
void Keep(std::string& output, const std::string& received) {
  if (output.size() < kMaxOutput) output.append(received, 0, kMaxOutput - output.size());
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::string& parameters, const ToolWatch& watch) {
  StopIfTerminating();
  ToolRun run;
  platform::ToolStart start{program, parameters, SplitCommandLine(parameters), watch.captureOutput};
  std::unique_ptr<platform::ToolProcess> tool = platform::StartTool(start, run.startError);
  if (!tool) return run;
  run.started = true;

  using Clock = std::chrono::steady_clock;
  std::string received;
  std::optional<std::uint64_t> lastCount = tool->TransferCount();
  Clock::time_point lastMove = Clock::now();
  for (;;) {
    platform::ProcessMessages();
    if (platform::IsTerminating()) {
      // No tool may outlive the run, nor write on after it (tar into the
      // archive, ftp to the server).
      tool->Stop(kStopGraceMilliseconds);
      throw RunTerminated();
    }
    received.clear();
    if (watch.captureOutput) {
      tool->ReadOutput(received, 100);
    } else {
      tool->WaitForEnd(100);
    }
    Keep(run.output, received);
    if (tool->WaitForEnd(0)) {
      received.clear();
      if (watch.captureOutput) tool->ReadOutput(received, 0);  // what it wrote last
      Keep(run.output, received);
      break;
    }
    if (watch.stallSeconds > 0) {
      const std::optional<std::uint64_t> count = tool->TransferCount();
      if (!received.empty() || count != lastCount) {
        lastCount = count;
        lastMove = Clock::now();
      } else if (Clock::now() - lastMove >= std::chrono::seconds(watch.stallSeconds)) {
        tool->Stop(kStopGraceMilliseconds);
        run.stalled = true;
        break;
      }
    }
  }
  run.end = tool->End();
  return run;
}

std::string DescribeEnd(const ToolRun& run) {
  if (!run.started) {
    std::string why = platform::ErrorText(run.startError);
    if (why.empty()) why = "error " + std::to_string(platform::Number(run.startError));
    return "could not be started (" + why + ")";
  }
  if (Failed(run.end.unreadable)) {
    std::string why = platform::ErrorText(run.end.unreadable);
    if (why.empty()) why = "error " + std::to_string(platform::Number(run.end.unreadable));
    return "ended, but how could not be read (" + why + ")";
  }
  if (run.end.signalled) return "was ended by signal " + std::to_string(run.end.code);
  return "ended with exit status " + std::to_string(run.end.code);
}

}  // namespace kvd
