/*
 * Runs outside programs alone, side by side or as a pipeline, from the caller's thread, by polling
 * in short waits instead of blocking until the end. A cycle services the window, takes what output
 * has come, does the caller's extra work and looks whether a tool ended or broke a bound.
 * StallBound holds the progress state between cycles, one for each single tool and one for a whole
 * pipeline. An exception out of the window service or the caller's extra work stops the tools
 * before it passes on. The outcome is returned as data, which DescribeEnd turns into words.
 */
#include "tools/run_tool.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/application.h"
#include "tools/command_line.h"

namespace kvd {
namespace {

// A tool that floods its output is still read to the end (it would block
// otherwise); only the beginning is kept.
void Keep(std::string& output, const std::string& received) {
  // The size test keeps the subtraction from wrapping below zero, and append cuts the count to
  // what received holds. With 262,000 bytes kept and 500 received, only 144 more fit into the
  // 262,144.
  if (output.size() < kMaxOutput) output.append(received, 0, kMaxOutput - output.size());
}

// Hands over the argument string both whole and split, so that the platform can use the form its
// process start needs.
platform::ToolStart StartOf(const ToolCall& call, bool captureOutput) {
  return {.role = call.role,
          .program = call.program,
          .parameters = call.parameters,
          .arguments = SplitCommandLine(call.parameters),
          .commandFile = call.commandFile,
          .captureOutput = captureOutput};
}

// Services the window; a terminate request stops the tools (no tool may
// outlive the run, nor write on after it: tar into the archive, ftp to the
// server) and ends the run.
template <class Tools>
void StopOnTerminateRequest(Tools& tools) {
  platform::ProcessMessages();
  if (platform::IsTerminating()) {
    tools.Stop(kStopGraceMilliseconds);
    throw RunTerminated();
  }
}

// Runs the caller's work alongside the tools; what it raises stops them
// first and passes on.
template <class Tools, class Work>
void StopOnThrow(Tools& tools, Work&& work) {
  try {
    work();
  } catch (...) {
    // The bare rethrow keeps the exception's own type for the caller, and the stop comes first
    // because nobody watches the tools once the loop is left.
    tools.Stop(kStopGraceMilliseconds);
    throw;
  }
}

}  // namespace

StallBound::StallBound(int seconds, Clock::time_point start, std::uint64_t minimumBytes)
    : window_(seconds), minimum_(minimumBytes), windowStart_(start) {}

// Adds up progress until the minimum is reached, which opens a new window at now; a window that
// grows too old first is the stall. For example, a count going from 1000 to 1500 with 200 bytes
// printed adds 300. The caller must check for a bound of 0 itself, since a window of 0 seconds is
// over at once.
bool StallBound::Exceeded(std::optional<std::uint64_t> transferCount, std::size_t printed,
                          Clock::time_point now) {
  std::uint64_t moved = printed;
  if (transferCount) {
    // The first count after none is only a baseline, and a count lower than the last gives 0
    // instead of wrapping around to a huge unsigned number.
    const std::uint64_t delta =
        counted_ && *transferCount >= lastCount_ ? *transferCount - lastCount_ : 0;
    // Printing costs the tool a write of its own: that part is no progress.
    moved = delta > printed ? delta - printed : 0;
  }
  counted_ = transferCount.has_value();
  lastCount_ = transferCount.value_or(0);
  moved_ += moved;
  if (moved_ >= minimum_) {
    windowStart_ = now;
    moved_ = 0;
    return false;
  }
  return now - windowStart_ >= window_;
}

ToolRun RunTool(const ToolCall& call, const ToolWatch& watch) {
  if (!watch.despiteTerminateRequest) {
    // A request that is already there keeps the tool from being started at all.
    StopIfTerminating();
  } else if (watch.totalSeconds <= 0) {
    throw Exception("RunTool: a tool run despite a terminate request needs a total bound");
  }
  ToolRun run;
  std::unique_ptr<platform::ToolProcess> tool = platform::StartTool(StartOf(call, watch.captureOutput), run.startError);
  if (!tool) return run;
  run.started = true;

  using Clock = std::chrono::steady_clock;
  std::string received;
  const Clock::time_point started = Clock::now();
  StallBound stall(watch.stallSeconds, started);
  // Sets the baseline count, so the result is ignored. Without this call the first one in the loop
  // would be the baseline, and what moved before it would be lost.
  stall.Exceeded(tool->TransferCount(), 0, started);
  for (;;) {
    if (watch.despiteTerminateRequest) {
      platform::ProcessMessages();
    } else {
      StopOnTerminateRequest(*tool);
    }
    received.clear();
    if (watch.captureOutput) {
      tool->ReadOutput(received, 100);
    } else {
      tool->WaitForEnd(100);
    }
    Keep(run.output, received);
    if (watch.onOutput && !received.empty()) watch.onOutput(received);
    if (watch.eachCycle) StopOnThrow(*tool, watch.eachCycle);
    // The tool may have written between the read above and its end, so the output is read once
    // more after the end is seen.
    if (tool->WaitForEnd(0)) {
      received.clear();
      if (watch.captureOutput) tool->ReadOutput(received, 0);  // what it wrote last
      Keep(run.output, received);
      if (watch.onOutput && !received.empty()) watch.onOutput(received);
      break;
    }
    const Clock::time_point now = Clock::now();
    if (watch.stallSeconds > 0 && stall.Exceeded(tool->TransferCount(), received.size(), now)) {
      tool->Stop(kStopGraceMilliseconds);
      run.stalled = true;
      run.boundSeconds = watch.stallSeconds;
      break;
    }
    // Tested after the stall bound, so a tool that breaks both in one cycle is reported as
    // stalled.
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

// What RunTool keeps in local variables, held for each tool so that one tool's progress or age
// never counts for another.
struct ToolGroup::Member {
  Member(int t, std::unique_ptr<platform::ToolProcess> p, int stallSeconds, StallBound::Clock::time_point now)
      : tag(t), process(std::move(p)), stall(stallSeconds, now), started(now) {}
  int tag;
  std::unique_ptr<platform::ToolProcess> process;
  StallBound stall;
  StallBound::Clock::time_point started;
  ToolRun run;
};

ToolGroup::ToolGroup(ToolWatch watch) : watch_(std::move(watch)) {}

ToolGroup::~ToolGroup() { StopAll(); }

bool ToolGroup::Start(int tag, const ToolCall& call, ToolRun& notStarted) {
  StopIfTerminating();
  // Clears what an earlier failed start left in the caller's object. It stays in this blank state
  // on success too, so it says something only after a false result.
  notStarted = ToolRun{};
  std::unique_ptr<platform::ToolProcess> process =
      platform::StartTool(StartOf(call, watch_.captureOutput), notStarted.startError);
  if (!process) return false;
  const StallBound::Clock::time_point now = StallBound::Clock::now();
  auto member = std::make_unique<Member>(tag, std::move(process), watch_.stallSeconds, now);
  member->run.started = true;
  member->stall.Exceeded(member->process->TransferCount(), 0, now);
  tools_.push_back(std::move(member));
  return true;
}

// The ends are not read, so the runs of the tools stopped here are lost to the caller. The grace
// times add up: three stubborn tools can take three times 5000 ms.
void ToolGroup::StopAll() {
  for (const auto& member : tools_) member->process->Stop(kStopGraceMilliseconds);
  tools_.clear();
}

// Goes round the tools in the order they were started and returns at the first found ended or over
// a bound; others that ended meanwhile wait for the next call. Bounds are tested only in here, so
// a caller that stays away long leaves the tools unwatched.
std::pair<int, ToolRun> ToolGroup::Next() {
  // Gives the group the Stop(int) that the two helper templates call, so that a terminate request
  // or an exception stops every member and not just the one being looked at.
  struct All {
    ToolGroup& group;
    void Stop(int) { group.StopAll(); }
  } all{*this};
  if (tools_.empty()) throw Exception("ToolGroup::Next: no tool runs");
  std::string received;
  for (;;) {
    StopOnTerminateRequest(all);
    // A short wait on each, so that the end of one is seen soon while
    // another is being waited on.
    const int slice = std::max(10, 50 / static_cast<int>(tools_.size()));
    for (std::size_t i = 0; i < tools_.size(); ++i) {
      Member& m = *tools_[i];
      received.clear();
      if (watch_.captureOutput) {
        m.process->ReadOutput(received, slice);
      } else {
        m.process->WaitForEnd(slice);
      }
      Keep(m.run.output, received);
      if (watch_.onOutput && !received.empty()) watch_.onOutput(received);
      bool done = false;
      const std::size_t printed = received.size();
      if (m.process->WaitForEnd(0)) {
        received.clear();
        if (watch_.captureOutput) m.process->ReadOutput(received, 0);  // what it wrote last
        Keep(m.run.output, received);
        if (watch_.onOutput && !received.empty()) watch_.onOutput(received);
        done = true;
      } else {
        const StallBound::Clock::time_point now = StallBound::Clock::now();
        if (watch_.stallSeconds > 0 && m.stall.Exceeded(m.process->TransferCount(), printed, now)) {
          m.process->Stop(kStopGraceMilliseconds);
          m.run.stalled = true;
          m.run.boundSeconds = watch_.stallSeconds;
          done = true;
        } else if (watch_.totalSeconds > 0 && now - m.started >= std::chrono::seconds(watch_.totalSeconds)) {
          m.process->Stop(kStopGraceMilliseconds);
          m.run.overtime = true;
          m.run.boundSeconds = watch_.totalSeconds;
          done = true;
        }
      }
      if (done) {
        // Taken out of the list before the erase, which would otherwise destroy the process while
        // its end is still to be read.
        std::unique_ptr<Member> ended = std::move(tools_[i]);
        tools_.erase(tools_.begin() + static_cast<std::ptrdiff_t>(i));
        ended->run.end = ended->process->End();
        return {ended->tag, std::move(ended->run)};
      }
    }
    // Runs after a full round only, so a round that hands back a tool skips it.
    if (watch_.eachCycle) StopOnThrow(all, watch_.eachCycle);
  }
}

PipelineRun RunPipeline(const std::vector<ToolCall>& tools,
                        const std::function<void(std::string_view)>& sink, const ToolWatch& watch) {
  StopIfTerminating();
  PipelineRun run;
  std::vector<platform::ToolStart> starts;
  for (const ToolCall& t : tools) starts.push_back(StartOf(t, false));
  std::unique_ptr<platform::ToolPipeline> pipeline =
      platform::StartPipeline(starts, run.startError, run.notStarted, watch.onOutput != nullptr);
  if (!pipeline) return run;
  run.started = true;

  // Everything that moves counts: output read here, and each tool's own
  // reads and writes (tar reading files that do not shrink).
  auto moved = [&pipeline] {
    // Stays empty until some tool has a count; tools without one add nothing to the sum.
    std::optional<std::uint64_t> total;
    for (std::size_t i = 0; i < pipeline->Count(); ++i) {
      if (const auto count = pipeline->Tool(i).TransferCount()) total = total.value_or(0) + *count;
    }
    return total;
  };
  auto allEnded = [&pipeline] {
    for (std::size_t i = 0; i < pipeline->Count(); ++i) {
      if (!pipeline->Tool(i).WaitForEnd(0)) return false;
    }
    return true;
  };

  StallBound stall(watch.stallSeconds, StallBound::Clock::now());
  bool outputOpen = true;
  bool errorsOpen = watch.onOutput != nullptr;
  std::string received, errors;
  // A tool must never block on a full error pipe, so it is drained each cycle.
  auto passErrors = [&] {
    if (!errorsOpen) return;
    errors.clear();
    errorsOpen = pipeline->ReadErrors(errors);
    if (!errors.empty()) watch.onOutput(errors);
  };
  for (;;) {
    StopOnTerminateRequest(*pipeline);
    received.clear();
    if (outputOpen) {
      // Once false it stays false, but this last read may still have brought data, which goes to
      // the sink below.
      outputOpen = pipeline->ReadOutput(received, 100);
    } else {
      // The output is closed; the others end on their own once they find
      // their reader gone or their input ended.
      for (std::size_t i = 0; i < pipeline->Count(); ++i) {
        // Leaves at the first tool still running, so that a cycle does not wait 100 ms for each of
        // them.
        if (!pipeline->Tool(i).WaitForEnd(100)) break;
      }
    }
    StopOnThrow(*pipeline, [&] {
      if (!received.empty()) sink(received);
      passErrors();
      if (watch.eachCycle) watch.eachCycle();
    });
    // Both are needed: a tool can run on after the output closed, and ended tools can leave output
    // that is still unread.
    if (!outputOpen && allEnded()) {
      passErrors();  // what they wrote last
      break;
    }
    // The output read here is data, not printed text: the last tool's own
    // count holds it already.
    if (watch.stallSeconds > 0 && stall.Exceeded(moved(), 0, StallBound::Clock::now())) {
      pipeline->Stop(kStopGraceMilliseconds);
      run.stalled = true;
      break;
    }
  }
  for (std::size_t i = 0; i < pipeline->Count(); ++i) {
    ToolRun tool;
    tool.started = true;
    // The bound is shared, so every tool is marked as stalled, even one that was only waiting for
    // its neighbour.
    tool.stalled = run.stalled;
    if (run.stalled) tool.boundSeconds = watch.stallSeconds;
    tool.end = pipeline->Tool(i).End();
    run.tools.push_back(tool);
  }
  return run;
}

// The order of the cases matters. The end means something only for a started tool, and a tool
// stopped for a bound may also show a signal or exit status, so the bound is named first as the
// real cause.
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
