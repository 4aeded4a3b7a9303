/*
 * Tests the FTP sessions that list, remove, rename and check access, first on canned transcripts
 * and then against a live server. The table test hands client output to JudgeFtpSession and
 * compares its verdict, so it needs neither a client nor a network; renames are tested only there.
 * The fixture tests call FtpListNames, FtpRemoveName and FtpCheckAccess, then look at the server's
 * directory on disk for the effect. StartServer has to run before any of these calls, because the
 * target it returns carries the port the server reported.
 */
#include "upload/ftp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/background_process.h"
#include "support/test_support.h"
#include "tools/run_tool.h"
#include "tools/tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Transcripts as tnftp prints them with -v; faults a real server will not make.
TEST(JudgeFtpSession, ReadsTheOutcomeFromTheRepliesAroundOurCommand) {
  // These traits tell the judge which lines are the client's own: a line starting with "ftp: " is
  // its error, one starting with "usage: " a command it did not send.
  const platform::FtpClientTraits client{
      .takesEscapes = true,
      .promptsForEmptyPassword = true,
      .errorPrefix = "ftp: ",
      .usagePrefix = "usage: ",
      .sentCountPrefix = ""};
  const std::string login =
      "Connected to 127.0.0.1.\n220 ready.\n331 Username ok.\n230-Welcome\n230 Login successful.\n"
      "Remote system type is UNIX.\n";
  struct Case {
    const char* what;
    FtpSessionKind kind;
    // Decides what a kCheck session must show: with a folder, a 250 after the login; without one,
    // the accepted login is enough, as in "no folder".
    bool folder;
    std::string output;
    bool ok;
    const char* reason;  // a part of it
    Names names;
  } cases[] = {
      {"listing", FtpSessionKind::kList, true,
       login + "229 Entering passive mode\n150 Here it comes.\n2026.12.10-db.tar.gz\r\na b\n"
               "226 Transfer complete.\n221 Goodbye.\n",
       true, "", {"2026.12.10-db.tar.gz", "a b"}},
      {"login with an empty password, its reply after the client's prompt", FtpSessionKind::kList, true,
       "220 ready.\n331 Username ok.\nPassword: 230 Login successful.\n150 Here it comes.\nPassword: x\n"
       "226 Transfer complete.\n221 Goodbye.\n",
       true, "", {"Password: x"}},
      {"listing cut off before its end", FtpSessionKind::kList, true,
       login + "150 Here it comes.\n2026.12.10-db.tar.gz\n421 Timeout.\n", false, "421 Timeout", {}},
      {"listing without goodbye", FtpSessionKind::kList, true,
       login + "150 Here.\nx\n226 Done.\n", false, "before the server's goodbye", {}},
      {"removal", FtpSessionKind::kRemove, false, login + "250 File removed.\n221 Goodbye.\n", true, "", {}},
      {"removal refused", FtpSessionKind::kRemove, false,
       login + "550 No such file or directory.\n221 Goodbye.\n", false, "550 No such file", {}},
      {"removal never answered", FtpSessionKind::kRemove, false, login + "221 Goodbye.\n", false,
       "did not confirm the removal", {}},
      {"login refused", FtpSessionKind::kCheck, true,
       "220 ready.\n331 Username ok.\n530 Authentication failed.\nLogin failed.\n221 Goodbye.\n", false,
       "the login was refused: 530", {}},
      {"folder missing", FtpSessionKind::kCheck, true,
       login + "550 No such file or directory.\n221 Goodbye.\n", false,
       "the remote folder cannot be entered: 550", {}},
      {"folder entered", FtpSessionKind::kCheck, true, login + "250 \"/kvd\" is current.\n221 Goodbye.\n",
       true, "", {}},
      {"no folder", FtpSessionKind::kCheck, false, login + "221 Goodbye.\n", true, "", {}},
      {"no server", FtpSessionKind::kCheck, true,
       "ftp: Can't connect to `127.0.0.1:1': Connection refused\nNot connected.\n", false,
       "Can't connect", {}},
      {"a command the client would not send", FtpSessionKind::kRemove, false,
       login + "usage: delete remote-file\n221 Goodbye.\n", false, "refused a command", {}},
      {"silence", FtpSessionKind::kList, false, "", false, "no reply", {}},
      // The rename of a proven NAME.part: binary, RNFR, RNTO, SIZE, goodbye.
      {"rename", FtpSessionKind::kRename, true,
       login + "200 Type set to: Binary.\n350 Ready.\n250 Renaming ok.\n213 300000\n221 Goodbye.\n", true, "", {}},
      {"rename on a server without SIZE", FtpSessionKind::kRename, true,
       login + "200 Type set to: Binary.\n350 Ready.\n250 Renaming ok.\n502 Not implemented.\n221 Goodbye.\n",
       true, "", {}},
      {"rename refused", FtpSessionKind::kRename, true,
       login + "200 Type set to: Binary.\n550 Permission denied.\n550 Permission denied.\n550 No such file.\n"
               "221 Goodbye.\n",
       false, "the server refused the rename: 550 Permission denied.", {}},
      {"rename's second half refused", FtpSessionKind::kRename, true,
       login + "200 Type set to: Binary.\n350 Ready.\n553 Not allowed.\n550 No such file.\n221 Goodbye.\n", false,
       "the server refused the rename: 553 Not allowed.", {}},
      {"rename never confirmed", FtpSessionKind::kRename, true,
       login + "200 Type set to: Binary.\n213 300000\n221 Goodbye.\n", false, "did not confirm the rename", {}},
      {"rename's login refused", FtpSessionKind::kRename, true,
       "220 ready.\n331 Username ok.\n530 Authentication failed.\n530 Log in first.\n530 Log in first.\n"
       "530 Log in first.\n221 Goodbye.\n",
       false, "530 Authentication failed.", {}},
  };
  // The rename cases fix which reply is blamed: the first refusal. After a refused login the later
  // 530 replies are only consequences, so the reason must still hold "530 Authentication failed."
  for (const Case& c : cases) {
    const FtpSessionVerdict v = JudgeFtpSession(c.output, c.kind, c.folder, client);
    EXPECT_EQ(v.ok, c.ok) << c.what << ": " << v.reason;
    // find("") returns 0, so a case with an empty reason accepts whatever reason the verdict
    // carries.
    EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.what << ": " << v.reason;
    // Names count only for a session that passed. A listing that was cut off is judged by its
    // reason alone, and its empty names entry is not compared.
    if (c.ok) {
      EXPECT_EQ(v.names, c.names) << c.what;
    }
  }
}

class FtpSessionTest : public ::testing::Test {
 protected:
  FtpSessionTest() : cwd_(work_.str()) {}

  // A skip in SetUp keeps the test body from running. The transcript test above does not use this
  // fixture and so runs on Windows builds too.
  void SetUp() override {
    if (test::kWindowsBuild) GTEST_SKIP() << "the system ftp client and a python3 server are Linux programs";
  }

  // Waits up to 30 seconds for the server to write its port to a file, then returns a target with
  // host and port in one string. It throws on failure because gtest's ASSERT macros cannot be used
  // in a function that returns a value. The default password holds a blank, a backslash and a
  // double quote, so tests that use it also cover the escaping.
  FtpSessionTarget StartServer(const std::string& folder, const std::string& password = "pa ss\\\"w") {
    const fs::path portFile = work_ / "ftp.port";
    server_ = std::make_unique<test::BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", KVD_SOURCE_DIR "/tests/upload/ftp_server.py",
                                 home_.str(), "kvd-user", password, portFile.string()},
        std::map<std::string, std::string>{}, (work_ / "server.log").string());
    const std::string port = test::WaitForFile(portFile, 30s, server_.get());
    if (port.empty()) throw std::runtime_error("FTP server did not start");
    return {"127.0.0.1 " + port, "kvd-user", password, folder, 30};
  }

  bool NoScriptLeft() const {
    return !fs::exists(work_ / kFtpSessionScriptName) && !fs::exists(work_ / kFtpCheckScriptName);
  }

  // The order matters: work_ must exist before cwd_ enters it. Destruction runs backwards, so
  // server_ goes first and the directories last.
  test::TempDir work_, home_;
  test::ScopedCurrentDirectory cwd_;
  std::unique_ptr<test::BackgroundProcess> server_;
};

TEST_F(FtpSessionTest, ListsAndRemovesInTheRemoteFolderOnly) {
  fs::create_directories(home_ / "my backups");
  for (const char* name : {"2026.12.10-my db.tar.gz", "2026.12.11-my db.tar.gz"}) {
    test::WriteFile(home_ / "my backups" / name, "x");
    // With equal names in both places, a session that failed to change folder would still find a
    // file to delete, and the check on the login folder below would show it.
    test::WriteFile(home_ / name, "x");  // the same name in the login folder stays
  }
  const FtpSessionTarget target = StartServer("my backups");

  Names names = FtpListNames(target);
  // The order of a server's listing is not part of the contract, so the names are sorted before
  // they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"2026.12.10-my db.tar.gz", "2026.12.11-my db.tar.gz"}));

  FtpRemoveName(target, "2026.12.10-my db.tar.gz");
  EXPECT_FALSE(fs::exists(home_ / "my backups" / "2026.12.10-my db.tar.gz"));
  EXPECT_TRUE(fs::exists(home_ / "my backups" / "2026.12.11-my db.tar.gz"));
  EXPECT_TRUE(fs::exists(home_ / "2026.12.10-my db.tar.gz"));
  EXPECT_TRUE(NoScriptLeft());

  // The same removal again must now fail, since the file is gone. ADD_FAILURE reports a call that
  // returns normally; an exception of another type escapes and fails the test as well.
  try {
    FtpRemoveName(target, "2026.12.10-my db.tar.gz");
    ADD_FAILURE() << "a removal of a missing file passed";
  } catch (const ToolStepError& e) {
    EXPECT_NE(std::string(e.what()).find("Removing 2026.12.10-my db.tar.gz failed: 550"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(NoScriptLeft());
}

TEST_F(FtpSessionTest, CheckAccessNamesWhatIsWrongWithoutThePassword) {
  fs::create_directories(home_ / "kvd");
  FtpSessionTarget target = StartServer("kvd");
  // The unchanged target has to pass first. That ties the failures below to the one value each
  // case replaces.
  EXPECT_NO_THROW(FtpCheckAccess(target));

  // The missing-folder case keeps the right password, so the login succeeds and the folder is what
  // gets refused.
  struct Case {
    const char* what;
    std::string password, folder;
    const char* reason;
  } cases[] = {
      {"wrong password", "wrong-one", "kvd", "the login was refused: 530"},
      {"missing folder", target.password, "nope", "the remote folder cannot be entered: 550"},
  };
  for (const Case& c : cases) {
    FtpSessionTarget t = target;
    t.password = c.password;
    t.folder = c.folder;
    try {
      FtpCheckAccess(t);
      ADD_FAILURE() << c.what << " passed";
    } catch (const ToolStepError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
      // Looks for the password this case used: the wrong one in the first case, the server's real
      // one in the second.
      EXPECT_EQ(message.find(c.password), std::string::npos) << message;
    }
  }
  EXPECT_TRUE(NoScriptLeft());
}

// The client asks for an empty password, and prints its prompt, before the
// login's reply.
TEST_F(FtpSessionTest, AnEmptyPasswordLogsInForEverySession) {
  fs::create_directories(home_ / "kvd");
  test::WriteFile(home_ / "kvd" / "2026.12.10-db.tar.gz", "x");
  // The three kinds of session share this target. The listing has to come before the removal,
  // which deletes the one file it expects.
  const FtpSessionTarget target = StartServer("kvd", "");
  EXPECT_NO_THROW(FtpCheckAccess(target));
  EXPECT_EQ(FtpListNames(target), Names{"2026.12.10-db.tar.gz"});
  EXPECT_NO_THROW(FtpRemoveName(target, "2026.12.10-db.tar.gz"));
  EXPECT_FALSE(fs::exists(home_ / "kvd" / "2026.12.10-db.tar.gz"));
}

}  // namespace
}  // namespace kvd
