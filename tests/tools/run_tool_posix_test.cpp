#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/application.h"
#include "support/background_process.h"
#include "support/test_support.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunTool, AMissingToolReturnsAtOnce) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  EXPECT_FALSE(RunTool(ToolCall::Named("kvd-no-such-tool", "--whatever")).started);
  test::TempDir bin;
  test::ScopedEnv path("PATH", bin.str());
  EXPECT_FALSE(RunTool({platform::ToolRole::kFetcher, "--whatever"}).started);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunTool, RunsTheToolInTheCurrentDirectoryToItsEndAndReapsIt) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  RunTool(ToolCall::Named("touch", R"("made here" second)"));
  EXPECT_TRUE(fs::exists(dir / "made here"));
  EXPECT_TRUE(fs::exists(dir / "second"));
  EXPECT_TRUE(test::ZombieChildren().empty());
}

TEST(RunTool, ToolsRunWithoutATerminalToPromptOn) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  // cp copies its own /proc entry: "pid (comm) state ppid pgrp session tty ...".
  RunTool(ToolCall::Named("cp", "/proc/self/stat stat.txt"));
  const std::string stat = test::ReadFile(dir / "stat.txt");
  ASSERT_NE(stat.find(')'), std::string::npos) << stat;
  long pid = std::stol(stat);
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = -1;
  rest >> state >> ppid >> pgrp >> session >> tty;
  EXPECT_EQ(session, pid) << "a session of its own";
  EXPECT_EQ(tty, 0) << "no controlling terminal";
}

TEST(RunTool, SaysHowTheToolEnded) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  EXPECT_EQ(DescribeEnd(RunTool(ToolCall::Named("kvd-no-such-tool", ""))), "could not be started (File not found)");
  EXPECT_EQ(DescribeEnd(RunTool(ToolCall::Named("sh", "-c \"exit 3\""))), "ended with exit status 3");
  EXPECT_EQ(DescribeEnd(RunTool(ToolCall::Named("sh", "-c \"kill -TERM $$\""))), "was ended by signal 15");
  const ToolRun echo = RunTool(ToolCall::Named("sh", "-c \"echo out; echo err >&2\""), {true, 0});
  EXPECT_EQ(echo.output, "out\nerr\n");
}

// The half of the next test that runs in a copy of this program, so that
// the termination signal and the handlers it sets stay there.
// SIGCHLD ignored (inherited from a scheduler, had kvd not reset it): the
// system collects the tool itself, and its end cannot be read. That is never
// exit status 0, neither after the wait nor after a stop.
TEST(RunTool, AnEndThatCannotBeReadIsNotASuccess) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGCHLD, &ignore, &old);
  const ToolRun exited = RunTool(ToolCall::Named("sh", "-c \"exit 2\""));
  const ToolRun stalled = RunTool(ToolCall::Named("sleep", "30"), {false, 1});
  sigaction(SIGCHLD, &old, nullptr);
  for (const ToolRun& run : {exited, stalled}) {
    EXPECT_TRUE(run.started);
    EXPECT_NE(run.end.unreadable, platform::ErrorCode::kNone);
    EXPECT_EQ(DescribeEnd(run), "ended, but how could not be read (No child processes)");
  }
}

TEST(RunToolInChild, StopsTheToolOnATerminateRequest) {
  const char* dir = std::getenv("KVD_TOOLS_SIGNAL_CHILD");
  if (!dir) GTEST_SKIP() << "runs only as part of StopsTheToolAndTheRunOnSigterm";
  platform::InitializeApplication();
  const fs::path out(dir);
  test::ScopedCurrentDirectory cwd(out.string());
  bool terminated = false;
  try {
    // The parent sends SIGTERM meanwhile.
    if (std::getenv("KVD_TOOLS_SIGNAL_GROUP")) {
      ToolGroup group;
      ToolRun notStarted;
      group.Start(1, ToolCall::Named("sleep", "30"), notStarted);
      group.Start(2, ToolCall::Named("sh", std::getenv("KVD_TOOLS_SIGNAL_TOOL")), notStarted);
      group.Next();
    } else {
      RunTool(ToolCall::Named("sh", std::getenv("KVD_TOOLS_SIGNAL_TOOL")));
    }
  } catch (const RunTerminated&) {
    terminated = true;
  }
  const auto ended = std::chrono::steady_clock::now();
  bool lateStart = true;
  try {
    RunTool(ToolCall::Named("touch", "late"));
  } catch (const RunTerminated&) {
    lateStart = false;
  }
  // The monotonic clock is the machine's: the parent reads this moment
  // against the one it made the request at.
  std::ofstream(out / "result") << terminated << " " << lateStart << " "
                                << std::chrono::duration_cast<std::chrono::microseconds>(
                                       ended.time_since_epoch()).count()
                                << " " << test::ZombieChildren().size() << "\n";
}

// Dead or a zombie nobody waits for: no longer running either way.
bool Running(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// A killed process is gone only once the system has run its end, which on a
// busy machine may be a moment after the kill; one that was missed lives on.
bool StillRunningAfterAWhile(long pid) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (Running(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  return Running(pid);
}

// Times run from the request, not from the tool's start: starting the
// tool and seeing its pids take what a busy machine makes of them.
TEST(RunTool, StopsTheToolAndTheRunOnSigterm) {
  struct Case {
    const char* tool;  // writes the ids of its processes to "pids", then runs
    long minMs, maxMs;
    bool inGroup;  // beside another tool in a ToolGroup
  } cases[] = {
      {"-c \"sleep 30 & echo $$ $! > pids; wait\"", 0, 3000, false},
      // Deaf to SIGTERM, and so is its child: killed after the grace time,
      // which starts only once the request is seen.
      {"-c \"trap '' TERM; sleep 30 & echo $$ $! > pids; wait\"", kStopGraceMilliseconds,
       kStopGraceMilliseconds + 4000, false},
      {"-c \"sleep 30 & echo $$ $! > pids; wait\"", 0, 3000, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::map<std::string, std::string> env{{"KVD_TOOLS_SIGNAL_CHILD", dir.str()}, {"KVD_TOOLS_SIGNAL_TOOL", c.tool}};
    if (c.inGroup) env["KVD_TOOLS_SIGNAL_GROUP"] = "1";
    test::BackgroundProcess child(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RunToolInChild.*"}, env,
        (dir / "child.log").string());
    const std::string pids = test::WaitForFile(dir / "pids", 30s);
    ASSERT_FALSE(pids.empty()) << test::ReadFile(dir / "child.log");
    const auto requested = std::chrono::steady_clock::now();
    child.Terminate();
    ASSERT_EQ(child.Wait(30s), 0) << test::ReadFile(dir / "child.log");

    int terminated = 0, lateStart = 1, zombies = -1;
    long long endedUs = -1;
    std::istringstream(test::ReadFile(dir / "result")) >> terminated >> lateStart >> endedUs >> zombies;
    const long long ms =
        (endedUs - std::chrono::duration_cast<std::chrono::microseconds>(requested.time_since_epoch()).count()) /
        1000;
    EXPECT_EQ(terminated, 1) << c.tool;
    EXPECT_EQ(lateStart, 0) << "no tool starts after the request";
    EXPECT_FALSE(fs::exists(dir / "late"));
    EXPECT_GE(ms, c.minMs) << c.tool;
    EXPECT_LT(ms, c.maxMs) << c.tool;
    EXPECT_EQ(zombies, 0);
    long shell = 0, sleeper = 0;
    std::istringstream(pids) >> shell >> sleeper;
    EXPECT_FALSE(StillRunningAfterAWhile(shell)) << c.tool;
    EXPECT_FALSE(StillRunningAfterAWhile(sleeper)) << "what the tool started goes with it: " << c.tool;
  }
}

// Tools side by side: each is handed back as it ends, judged on its own
// (output, end, stall bound), and the group's end stops those still running.
TEST(ToolGroup, HandsBackEachToolAsItEndsAndStopsTheRestAtItsEnd) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  long shell = 0, sleeper = 0;
  {
    ToolWatch watch;
    watch.captureOutput = true;
    watch.stallSeconds = 2;
    ToolGroup group(watch);
    ToolRun notStarted;
    ASSERT_TRUE(group.Start(1, ToolCall::Named("sh", "-c \"sleep 30 & echo $$ $! > pids; wait\""), notStarted));
    ASSERT_TRUE(group.Start(2, ToolCall::Named("sh", "-c \"sleep 0.3; echo two; exit 3\""), notStarted));
    ASSERT_TRUE(group.Start(3, ToolCall::Named("sh", "-c \"head -c 100000 /dev/zero; sleep 1; echo three\""),
                            notStarted));
    EXPECT_FALSE(group.Start(4, ToolCall::Named("kvd-no-such-tool", ""), notStarted));
    EXPECT_EQ(DescribeEnd(notStarted), "could not be started (File not found)");
    EXPECT_EQ(group.Running(), 3u);

    auto [tag, run] = group.Next();
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(run.output, "two\n");
    EXPECT_EQ(DescribeEnd(run), "ended with exit status 3");
    std::tie(tag, run) = group.Next();
    EXPECT_EQ(tag, 3);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.output.size(), 100000u + 6u);
    EXPECT_EQ(DescribeEnd(run), "ended with exit status 0");
    std::istringstream(test::WaitForFile(dir / "pids", 10s)) >> shell >> sleeper;
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(group.Running(), 1u);
    // Printing is no progress: only a transfer keeps a tool going.
    std::tie(tag, run) = group.Next();
    EXPECT_EQ(tag, 1);
    EXPECT_TRUE(run.stalled);
    EXPECT_EQ(DescribeEnd(run), "was stopped: it moved almost nothing for 2 seconds");
    EXPECT_FALSE(StillRunningAfterAWhile(sleeper));

    ASSERT_TRUE(group.Start(5, ToolCall::Named("sh", "-c \"sleep 30 & echo $$ $! > pids2; wait\""), notStarted));
    std::istringstream(test::WaitForFile(dir / "pids2", 10s)) >> shell >> sleeper;
    ASSERT_GT(sleeper, 0);
  }  // as on a throw
  EXPECT_FALSE(StillRunningAfterAWhile(shell));
  EXPECT_FALSE(StillRunningAfterAWhile(sleeper)) << "what the tool started goes with it";
  EXPECT_TRUE(test::ZombieChildren().empty());
}

}  // namespace
}  // namespace kvd
