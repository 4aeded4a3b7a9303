// The launcher and the tool steps on Windows, with the stand-in tools
// (tests/standins) copied into the folder the tools start in.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "tools/archive_step.h"
#include "upload/ftp_script.h"
#include "upload/ftp_upload.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

const fs::path kStandins = fs::path(KVD_BINARY_DIR) / "tests" / "standins";

// The visible message boxes and other dialogs this process owns.
int OwnDialogs() {
  struct Count {
    int dialogs = 0;
  } count;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        char cls[64] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::string(cls) == "#32770") {
          ++reinterpret_cast<Count*>(p)->dialogs;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.dialogs;
}

class WindowsTools : public ::testing::Test {
 protected:
  WindowsTools() : cwd_(dir_.str()) {}
  void Install(const char* tool) { fs::copy_file(kStandins / tool, dir_ / tool); }
  std::string Record(const char* tool) { return test::ReadFile(dir_ / (std::string(tool) + ".record")); }

  test::TempDir dir_;
  test::ScopedCurrentDirectory cwd_;
};

TEST_F(WindowsTools, AMissingToolReturnsAtOnceWithoutADialog) {
  // A shell error box would be modal: the call would not return at all.
  const ToolRun missing = RunTool(ToolCall::Named("kvd-no-such-tool.exe", "--whatever"));
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.startError, platform::ErrorCode::kFileNotFound);
  EXPECT_FALSE(RunTool({platform::ToolRole::kArchiver, "--create"}, {true, 0}).started) << "nor through CreateProcessA";
  EXPECT_EQ(OwnDialogs(), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(WindowsTools, TheToolStartsInTheCurrentFolderWithTheArgumentStringUnchanged) {
  Install("wget.exe");
  const std::string arguments = R"(-q -O NUL "http://127.0.0.1/a b" c\d "")";
  RunTool({platform::ToolRole::kFetcher, arguments});
  EXPECT_EQ(Record("wget"), "args=" + arguments + "\ncwd=" + dir_.str() + "\n");
}

TEST_F(WindowsTools, AToolThatEndsWithTheStillActiveCodeDoesNotHoldTheRun) {
  Install("wget.exe");
  // 259 is STILL_ACTIVE: judged by its exit code, this tool would never end.
  const ToolRun run = RunTool({platform::ToolRole::kFetcher, "--exit=259"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.end.code, 259);
  EXPECT_EQ(RunTool({platform::ToolRole::kFetcher, "--exit=2"}).end.code, 2);
  EXPECT_NE(Record("wget").find("args=--exit=259\n"), std::string::npos);
}

TEST_F(WindowsTools, TheArchivingStepHandsTarItsRelativeNames) {
  Install("tar.exe");
  fs::create_directory(dir_ / "archive");
  test::WriteFile(dir_ / "data.txt", "payload");
  test::WriteFile(dir_ / "archive" / "x.txt", (dir_ / "data.txt").string() + "\r\n");
  test::WriteFile(dir_ / "archive" / "x.tar.gz", "an old archive");
  ArchiveFiles("archive\\x.tar.gz", "archive\\x.txt");
  EXPECT_EQ(Record("tar"), "args=--create --file=archive\\x.tar.gz --gzip --files-from=archive\\x.txt\n"
                           "cwd=" + dir_.str() + "\n");
  const std::string archive = test::ReadFile(dir_ / "archive" / "x.tar.gz");
  ASSERT_GE(archive.size(), 2u);
  EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b") << "replaced by a new gzip archive";
}

TEST_F(WindowsTools, TheUploadStepStartsFtpExeOnItsScriptAndDeletesIt) {
  Install("ftp.exe");
  {
    FtpUpload upload("127.0.0.1 1", "bob", "", "", "archive\\x.tar.gz");
    // No server listens on port 1: the client's own complaint is the reason.
    try {
      upload.RunClient(14);
      ADD_FAILURE() << "an upload without a server passed";
    } catch (const ToolStepError& e) {
      EXPECT_EQ(std::string(e.what()), "Upload failed: connect :Connection refused");
    }
  }
  const std::string record = Record("ftp");
  EXPECT_EQ(record.substr(0, record.find("script=")),
            "args=-n -g -s:commandlist.txt\ncwd=" + dir_.str() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "commandlist.txt"));
}

TEST(WindowsFtpScript, ForFtpExe) {
  // ftp.exe takes no escapes and reads a missing password, and an account
  // the server asks for, from the next lines; the remote path is in FTP's
  // form, the local one in Windows'.
  struct Case {
    const char* folder;
    const char* password;
    const char* script;
  } cases[] = {
      {"kvd", "a b",
       "open 127.0.0.1 2121\r\nuser bob a b\r\n\r\nbinary\r\n"
       "put archive\\2026.12.16-noname.tar.gz kvd/2026.12.16-noname.tar.gz.part\r\n"
       "quote SIZE kvd/2026.12.16-noname.tar.gz.part\r\nbye\r\n"},
      {"", "",
       "open 127.0.0.1 2121\r\nuser bob \r\n\r\n\r\nbinary\r\n"
       "put archive\\2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz.part\r\n"
       "quote SIZE 2026.12.16-noname.tar.gz.part\r\nbye\r\n"},
  };
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  for (const Case& c : cases) {
    WriteFtpScript(script.string(), "127.0.0.1 2121", "bob", c.password, c.folder,
                   "archive\\2026.12.16-noname.tar.gz");
    EXPECT_EQ(test::ReadFile(script), c.script);
  }
}

}  // namespace
}  // namespace kvd
