// The one way the program runs another program: start it, watch it while the
// window is serviced, and say how it ended. The caller judges the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "utils/errors.h"
#include "utils/terminate_request.h"

namespace kvd {

// A step whose tool did not do its work ("Archiving failed: ...").
class ToolStepError : public Exception {
 public:
  using Exception::Exception;
};

// The least a tool must move in each stall window to count as working.
inline constexpr std::uint64_t kMinProgressBytes = 16 * 1024;

// The stall rule: a tool makes progress only by moving data, at least
// kMinProgressBytes in every window of the bound's length. What it prints
// does not count (a client that echoes a server trickling one reply line
// at a time is stuck, not working), so the printed bytes are taken off its
// transfer count; where the system cannot tell the count, the printed
// bytes are all there is to go by.
class StallBound {
 public:
  using Clock = std::chrono::steady_clock;
  StallBound(int seconds, Clock::time_point start, std::uint64_t minimumBytes = kMinProgressBytes);
  // Takes the tool's transfer count now and the bytes it printed since the
  // last call; true once a whole window passed with too little moved.
  bool Exceeded(std::optional<std::uint64_t> transferCount, std::size_t printed, Clock::time_point now);

 private:
  std::chrono::seconds window_;
  std::uint64_t minimum_;
  Clock::time_point windowStart_;
  std::uint64_t moved_ = 0;  // this window's progress so far
  std::uint64_t lastCount_ = 0;
  bool counted_ = false;  // lastCount_ holds a count
};

struct ToolWatch {
  // Collect the tool's standard output and error instead of passing them on.
  bool captureOutput = false;
  // Stop the tool once it moved less than kMinProgressBytes in this many
  // seconds (StallBound); 0: no bound.
  int stallSeconds = 0;
  // Stop the tool once it ran this many seconds in all; 0: no bound.
  int totalSeconds = 0;
  // Called about every 100 ms while the tool runs (work the caller does
  // alongside it). What it raises stops the tool and passes on.
  std::function<void()> eachCycle = nullptr;
  // With captureOutput, each piece of output as it arrives (the beginning
  // is kept in ToolRun::output all the same). For a pipeline: the tools'
  // standard error, read instead of passed on.
  std::function<void(std::string_view)> onOutput = nullptr;
  // Cleanup the run still owes once a terminate request came (an abort of
  // what it left open on a server): the request neither refuses nor stops
  // the tool, so totalSeconds must bound it, and briefly.
  bool despiteTerminateRequest = false;
};

struct ToolRun {
  bool started = false;
  platform::ErrorCode startError = platform::ErrorCode::kNone;  // when not started
  bool stalled = false;   // stopped for the stall bound
  bool overtime = false;  // stopped for the total bound
  int boundSeconds = 0;   // the bound it was stopped for
  platform::ToolEnd end;  // when started
  std::string output;     // when captured; its first kMaxOutput bytes
};

inline constexpr std::size_t kMaxOutput = 256 * 1024;
// How long a tool being stopped may take to end before it is killed.
inline constexpr int kStopGraceMilliseconds = 5000;

// One tool to run: its role (the platform knows its program), its argument
// string, passed unchanged (split by the Windows rules where arguments are a
// list), and for the FTP client its command script.
struct ToolCall {
  ToolCall(platform::ToolRole role, std::string parameters, std::string commandFile = {})
      : role(role), parameters(std::move(parameters)), commandFile(std::move(commandFile)) {}
  // A program by its own name ("sh"), for what is not one of the roles.
  static ToolCall Named(std::string program, std::string parameters) {
    ToolCall call(platform::ToolRole::kNamed, std::move(parameters));
    call.program = std::move(program);
    return call;
  }

  platform::ToolRole role;
  std::string parameters;
  std::string commandFile;
  std::string program;  // for kNamed only
};

// Returns at once when the tool cannot start; otherwise when it has ended or
// was stopped for the stall bound. A terminate request stops the tool (and
// what it started), collects it and raises RunTerminated; not so with
// watch.despiteTerminateRequest, which needs a total bound (Exception
// without one).
ToolRun RunTool(const ToolCall& call, const ToolWatch& watch = {});

// Tools that run side by side, each on its own and each watched as RunTool
// watches one (its output captured when asked, its own stall and total
// bound), all from this thread: Next() services the window and hands back
// the first that ended. A terminate request stops every one and raises
// RunTerminated; the group's end (a throw on the caller's side, too) stops
// and collects every tool still running, so none outlives it.
//
//   ToolGroup group(watch);
//   ToolRun notStarted;
//   if (!group.Start(1, call, notStarted)) ...   // DescribeEnd(notStarted)
//   while (group.Running()) { auto [tag, run] = group.Next(); ... }
class ToolGroup {
 public:
  explicit ToolGroup(ToolWatch watch = {});
  ~ToolGroup();
  ToolGroup(const ToolGroup&) = delete;
  ToolGroup& operator=(const ToolGroup&) = delete;

  // Starts the tool under the caller's tag. False when it cannot start;
  // notStarted then says why (DescribeEnd).
  bool Start(int tag, const ToolCall& call, ToolRun& notStarted);
  std::size_t Running() const { return tools_.size(); }
  // Waits for one running tool to end or be stopped for a bound, and
  // returns its tag and run. Needs a running tool.
  std::pair<int, ToolRun> Next();
  // Stops every running tool, one after the other (each with the grace
  // time RunTool gives), and collects them.
  void StopAll();

 private:
  struct Member;
  ToolWatch watch_;
  std::vector<std::unique_ptr<Member>> tools_;
};

struct PipelineRun {
  bool started = false;  // all of them
  std::size_t notStarted = 0;  // which one could not start, when not started
  platform::ErrorCode startError = platform::ErrorCode::kNone;
  bool stalled = false;
  // Each tool's end, in order, when all started (output is not captured).
  std::vector<ToolRun> tools;
};

// Runs the tools as one pipeline (see platform::StartPipeline) and hands
// the last tool's output to sink as it arrives; returns once every tool
// has ended and the output is read to its end, or when the stall bound
// (StallBound over all the tools' transfer counts together) stopped them
// all; totalSeconds is not used, eachCycle and onOutput are. A terminate
// request, or an exception from sink or eachCycle, stops and collects
// every tool first; the first raises RunTerminated, the others pass on.
PipelineRun RunPipeline(const std::vector<ToolCall>& tools,
                        const std::function<void(std::string_view)>& sink, const ToolWatch& watch = {});

// "could not be started (File not found)", "ended with exit status 2",
// "was ended by signal 9", "was stopped: not done after 300 seconds",
// "ended, but how could not be read (No child processes)": what happened,
// for a message about the tool.
std::string DescribeEnd(const ToolRun& run);

}  // namespace kvd
