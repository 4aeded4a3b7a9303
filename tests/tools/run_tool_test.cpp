#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/application.h"
#include "support/background_process.h"
#include "support/test_support.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunTool, AMissingToolIsSilent) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  EXPECT_NO_THROW(RunTool("kvd-no-such-tool.exe", "--whatever"));
  EXPECT_NO_THROW(RunTool("kvd-no-such-tool", ""));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunTool, RunsTheToolInTheCurrentDirectoryToItsEndAndReapsIt) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  // "touch.exe" has no such name here and falls back to touch.
  RunTool("touch.exe", R"("made here" second)");
  EXPECT_TRUE(fs::exists(dir / "made here"));
  EXPECT_TRUE(fs::exists(dir / "second"));
  EXPECT_TRUE(test::ZombieChildren().empty());
}

TEST(RunTool, ToolsRunWithoutATerminalToPromptOn) {
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  // cp copies its own /proc entry: "pid (comm) state ppid pgrp session tty ...".
  RunTool("cp.exe", "/proc/self/stat stat.txt");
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

// The half of the next test that runs in a copy of this program, so that
// the termination signal and the handlers it sets stay there.
TEST(RunToolInChild, StopsWaitingOnceTerminating) {
  const char* dir = std::getenv("KVD_TOOLS_SIGNAL_CHILD");
  if (!dir) GTEST_SKIP() << "runs only as part of StopsWaitingForAToolOnSigterm";
  platform::InitializeApplication();
  const fs::path out(dir);
  const auto start = std::chrono::steady_clock::now();
  test::WriteFile(out / "started", "1");
  RunTool("sleep", "4");  // the parent sends SIGTERM meanwhile
  const auto first = std::chrono::steady_clock::now() - start;
  const auto secondStart = std::chrono::steady_clock::now();
  RunTool("sleep", "30");
  const auto second = std::chrono::steady_clock::now() - secondStart;
  // The first tool ends meanwhile; it must not stay a zombie.
  std::this_thread::sleep_until(start + 5s);
  std::ofstream(out / "result")
      << std::chrono::duration_cast<std::chrono::milliseconds>(first).count() << " "
      << std::chrono::duration_cast<std::chrono::milliseconds>(second).count() << " "
      << test::ZombieChildren().size() << "\n";
}

TEST(RunTool, StopsWaitingForAToolOnSigterm) {
  test::TempDir dir;
  test::BackgroundProcess child(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RunToolInChild.*"},
      {{"KVD_TOOLS_SIGNAL_CHILD", dir.str()}}, (dir / "child.log").string());
  ASSERT_FALSE(test::WaitForFile(dir / "started", 30s).empty()) << test::ReadFile(dir / "child.log");
  std::this_thread::sleep_for(300ms);
  child.Terminate();
  ASSERT_EQ(child.Wait(30s), 0) << test::ReadFile(dir / "child.log");

  long firstMs = -1, secondMs = -1, zombies = -1;
  std::istringstream(test::ReadFile(dir / "result")) >> firstMs >> secondMs >> zombies;
  EXPECT_GE(firstMs, 300);
  EXPECT_LT(firstMs, 3000) << "the wait went on after SIGTERM";
  EXPECT_LT(secondMs, 1000) << "a wait after SIGTERM lasts one cycle";
  EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace kvd
