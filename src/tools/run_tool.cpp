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

StallBound::StallBound(int seconds, Clock::time_point start, std::uint64_t minimumBytes)
    : window_(seconds), minimum_(minimumBytes), windowStart_(start) {}

bool StallBound::Exceeded(std::optional<std::uint64_t> transferCount, std::size_t printed,
                          Clock::time_point now) {
  std::uint64_t moved = printed;
  if (transferCount) {
    const std::uint64_t delta =
        lastCount_ && *transferCount >= *lastCount_ ? *transferCount - *lastCount_ : 0;
    // Printing costs the tool a write of its own: that part is no progress.
    moved = delta > printed ? delta - printed : 0;
  }
  lastCount_ = transferCount;
  moved_ += moved;
  if (moved_ >= minimum_) {
    windowStart_ = now;
    moved_ = 0;
    return false;
  }
  return now - windowStart_ >= window_;
}

ToolRun RunTool(const std::string& program, const std::string& parameters, const ToolWatch& watch) {
  StopIfTerminating();
  ToolRun run;
  platform::ToolStart start{program, parameters, SplitCommandLine(parameters), watch.captureOutput};
  std::unique_ptr<platform::ToolProcess> tool = platform::StartTool(start, run.startError);
  if (!tool) return run;
  run.started = true;

  using Clock = std::chrono::steady_clock;
  std::string received;
  const Clock::time_point started = Clock::now();
  StallBound stall(watch.stallSeconds, started);
  stall.Exceeded(tool->TransferCount(), 0, started);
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
    const Clock::time_point now = Clock::now();
    if (watch.stallSeconds > 0 && stall.Exceeded(tool->TransferCount(), received.size(), now)) {
      tool->Stop(kStopGraceMilliseconds);
      run.stalled = true;
      run.boundSeconds = watch.stallSeconds;
      break;
    }
    if (watch.totalSeconds > 0 && now - started >= std::chrono::seconds(watch.totalSeconds)) {
      tool->Stop(kStopGraceMilliseconds);
      run.overtime = true;
      run.boundSeconds = watch.totalSeconds;
      break;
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
  if (run.stalled) {
    return "was stopped: it moved almost nothing for " + std::to_string(run.boundSeconds) + " seconds";
  }
  if (run.overtime) return "was stopped: not done after " + std::to_string(run.boundSeconds) + " seconds";
  if (run.end.signalled) return "was ended by signal " + std::to_string(run.end.code);
  return "ended with exit status " + std::to_string(run.end.code);
}

}  // namespace kvd
