/*
 * Checks how a tool call becomes a POSIX command: the program file, the argument vector and the
 * file for standard input. Nothing is started, so none of the programs need be installed. Each
 * call's parameter string goes through SplitCommandLine first, and ResolveToolCommand then picks
 * the program for the role and puts any options of its own ahead of the split arguments.
 */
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

using kvd::ToolCall;

using Args = std::vector<std::string>;

// The two extra tar options guard the file list: with --verbatim-files-from GNU tar takes each
// line as a name even if it starts with a dash, and --ignore-failed-read keeps an unreadable file
// from failing the run. The wget row shows the quotes of "out file" gone and its blank kept, while
// the ampersand and the question mark stay plain characters, since no shell reads them.
TEST(ResolveToolCommand, MapsEachRoleToItsProgramAndArgumentForm) {
  struct Case {
    ToolCall call;
    Args argv;
    // Empty where the command names no file for standard input; only the ftp row has one.
    const char* stdinPath;
  } cases[] = {
      {{ToolRole::kArchiver, ArchiveArguments("archive/2026.12.16-noname.tar.gz", "archive/2026.12.16-noname.txt")},
       {"tar", "--verbatim-files-from", "--ignore-failed-read", "--create",
        "--file=archive/2026.12.16-noname.tar.gz",
        "--gzip", "--files-from=archive/2026.12.16-noname.txt"},
       ""},
      // A blank in the backup name splits both names, as on Windows.
      {{ToolRole::kArchiver, ArchiveArguments("archive/2026.12.16-my name.tar.gz", "archive/2026.12.16-my name.txt")},
       {"tar", "--verbatim-files-from", "--ignore-failed-read", "--create",
        "--file=archive/2026.12.16-my", "name.tar.gz",
        "--gzip", "--files-from=archive/2026.12.16-my", "name.txt"},
       ""},
      // The replies printed for judging the upload; no ~/.netrc; the script
      // on standard input. Globbing off: a name holding "[" or "*" is stored
      // as it stands.
      {FtpClientCall(kFtpScriptName), {"ftp", "-v", "-N", "/dev/null", "-n", "-g"}, "commandlist.txt"},
      {{ToolRole::kFetcher, R"(-q -O "out file" http://127.0.0.1/x?a=1&b=2)"},
       {"wget", "-q", "-O", "out file", "http://127.0.0.1/x?a=1&b=2"}, ""},
      {{ToolRole::kEncryptor, EncryptionArguments("keys.txt")},
       {"age", "--encrypt", "--recipients-file", "keys.txt"}, ""},
      {{ToolRole::kCurl, "--config -"}, {"curl", "--config", "-"}, ""},
      // A program named as it is stays so.
      {ToolCall::Named("sleep", "1"), {"sleep", "1"}, ""},
      {ToolCall::Named("/bin/echo", "a;b"), {"/bin/echo", "a;b"}, ""},
  };
  for (const Case& c : cases) {
    // The command gets the parameters both as one string and already split; the expected vectors
    // follow the split form.
    const ToolCommand cmd = ResolveToolCommand({.role = c.call.role,
                                                .program = c.call.program,
                                                .parameters = c.call.parameters,
                                                .arguments = SplitCommandLine(c.call.parameters),
                                                .commandFile = c.call.commandFile});
    // The file to execute and argv[0] are the same text, also for a program given by its path such
    // as /bin/echo.
    EXPECT_EQ(cmd.file, c.argv.front()) << c.call.parameters;
    EXPECT_EQ(cmd.argv, c.argv) << c.call.parameters;
    EXPECT_EQ(cmd.stdinPath, c.stdinPath) << c.call.parameters;
  }
}

}  // namespace
}  // namespace kvd::platform::posix
