#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/tool_command_posix.h"
#include "support/test_support.h"
#include "tools/archive_step.h"
#include "tools/command_line.h"
#include "upload/ftp_script.h"
#include "upload/ftp_upload.h"
#include "tools_fixture.h"

namespace kvd::platform::posix {
namespace {

using Args = std::vector<std::string>;

TEST(ResolveToolCommand, MapsTheWindowsToolsToTheirCounterparts) {
  struct Case {
    const char* program;
    std::string parameters;
    Args argv;
    const char* stdinPath;
  } cases[] = {
      {"tar.exe", ArchiveArguments("archive/2026.12.16-noname.tar.gz", "archive/2026.12.16-noname.txt"),
       {"tar", "--verbatim-files-from", "--ignore-failed-read", "--create",
        "--file=archive/2026.12.16-noname.tar.gz",
        "--gzip", "--files-from=archive/2026.12.16-noname.txt"},
       ""},
      // A blank in the backup name splits both names, as on Windows.
      {"tar.exe", ArchiveArguments("archive/2026.12.16-my name.tar.gz", "archive/2026.12.16-my name.txt"),
       {"tar", "--verbatim-files-from", "--ignore-failed-read", "--create",
        "--file=archive/2026.12.16-my", "name.tar.gz",
        "--gzip", "--files-from=archive/2026.12.16-my", "name.txt"},
       ""},
      // The replies printed for judging the upload; no ~/.netrc.
      // Globbing off: a name holding "[" or "*" is stored as it stands.
      {"ftp.exe", FtpClientArguments(kFtpScriptName), {"ftp", "-v", "-N", "/dev/null", "-n", "-g"}, "commandlist.txt"},
      {"wget.exe", R"(-q -O "out file" http://127.0.0.1/x?a=1&b=2)",
       {"wget", "-q", "-O", "out file", "http://127.0.0.1/x?a=1&b=2"}, ""},
      // Names that are not Windows program names are used as they are.
      {"sleep", "1", {"sleep", "1"}, ""},
      {"/bin/echo", "a;b", {"/bin/echo", "a;b"}, ""},
  };
  for (const Case& c : cases) {
    const ToolCommand cmd = ResolveToolCommand(c.program, SplitCommandLine(c.parameters));
    EXPECT_EQ(cmd.file, c.argv.front()) << c.program << " " << c.parameters;
    EXPECT_EQ(cmd.argv, c.argv) << c.program << " " << c.parameters;
    EXPECT_EQ(cmd.stdinPath, c.stdinPath) << c.program << " " << c.parameters;
  }
}

TEST(ResolveToolCommand, AProgramOnPathUnderTheWindowsNameWins) {
  test::TempDir bin;
  std::filesystem::create_symlink("/bin/true", bin / "ftp.exe");
  test::ScopedEnv path("PATH", test::PathWithFirst(bin.path()));

  const ToolCommand cmd = ResolveToolCommand("ftp.exe", SplitCommandLine(FtpClientArguments(kFtpScriptName)));
  EXPECT_EQ(cmd.file, "ftp.exe");
  EXPECT_EQ(cmd.argv, (Args{"ftp.exe", "-n", "-g", "-s:commandlist.txt"}));
  EXPECT_EQ(cmd.stdinPath, "");
  // Only an executable file counts.
  std::filesystem::remove(bin / "ftp.exe");
  test::WriteFile(bin / "ftp.exe", "not a program");
  EXPECT_EQ(ResolveToolCommand("ftp.exe", SplitCommandLine(FtpClientArguments(kFtpScriptName))).file, "ftp");
}

}  // namespace
}  // namespace kvd::platform::posix
