/*
 * Tests the upload step from the script up to the finished transfer. WriteFtpScript is checked by
 * the text and the mode of the file it leaves, JudgeFtpTranscript by canned client output, and
 * FtpUpload by running the system client against a loopback server. FtpUpload writes its script on
 * construction, RunClient starts the client and throws ToolStepError when the upload does not
 * count, and destruction removes the script. The fixture keeps the archive both on disk and in
 * archive_, so what arrived can be compared byte for byte. Its tests depend on the current
 * directory being the temporary work directory, where commandlist.txt appears.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <memory>
#include <thread>
#include <stdexcept>

#include "support/background_process.h"
#include "support/test_support.h"
#include "upload/ftp_upload.h"
#include "tools/tools_fixture.h"
#include "utils/errors.h"
#include "upload/ftp_script.h"
#include "tools/run_tool.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A relative path, resolved against the current directory. The remote name keeps just the part
// after the last slash, so folder "kvd" gives kvd/2026.12.16-noname.tar.gz.part during the
// transfer.
const char kArchive[] = "archive/2026.12.16-noname.tar.gz";

// Compares whole scripts, since the client reads its commands line by line and one extra or
// missing line would shift what answers a prompt. The folders cover the joining slash: "kvd" gets
// one, "" gets none, and "/srv/backups/" keeps its own without a second. With escapes, a blank
// becomes backslash blank, a quote backslash quote and a backslash two, so a folder ending in a
// backslash shows two of them before the joining slash.
TEST(WriteFtpScript, WritesTheClientsCommands) {
  if (test::kWindowsBuild) GTEST_SKIP() << "the POSIX client's script; ftp.exe's in ftp_script_win32_test.cpp";
  struct Case {
    const char* folder;
    const char* password;
    const char* script;
  } cases[] = {
      // The empty line after the login is the only one a prompt the script
      // does not answer may take; the folder is part of the stored name,
      // which is NAME.part until the copy is proven and renamed.
      {"kvd", "secret",
       "open 127.0.0.1 2121\nuser bob secret\n\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz kvd/2026.12.16-noname.tar.gz.part\n"
       "quote SIZE kvd/2026.12.16-noname.tar.gz.part\nbye\n"},
      {"", "secret",
       "open 127.0.0.1 2121\nuser bob secret\n\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz.part\n"
       "quote SIZE 2026.12.16-noname.tar.gz.part\nbye\n"},
      {"/srv/backups/", "secret",
       "open 127.0.0.1 2121\nuser bob secret\n\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz /srv/backups/2026.12.16-noname.tar.gz.part\n"
       "quote SIZE /srv/backups/2026.12.16-noname.tar.gz.part\nbye\n"},
      // The client prompts for the missing password and reads the first empty line.
      {"kvd", "",
       "open 127.0.0.1 2121\nuser bob \n\n\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz kvd/2026.12.16-noname.tar.gz.part\n"
       "quote SIZE kvd/2026.12.16-noname.tar.gz.part\nbye\n"},
      // The client's own quoting characters are escaped, in the folder too.
      {"my \"old\" backups\\", "a b\"c\\d",
       "open 127.0.0.1 2121\nuser bob a\\ b\\\"c\\\\d\n\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz my\\ \\\"old\\\"\\ backups\\\\/2026.12.16-noname.tar.gz.part\n"
       "quote SIZE my\\ \\\"old\\\"\\ backups\\\\/2026.12.16-noname.tar.gz.part\nbye\n"},
  };
  // The cases share one path, so from the second case on each script must fully replace the one
  // before.
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  for (const Case& c : cases) {
    WriteFtpScript(script.string(), "127.0.0.1 2121", "bob", c.password, c.folder, kArchive);
    EXPECT_EQ(test::ReadFile(script), c.script);
  }
}

// The leftover is opened to everybody first, so the test fails if the new script merely reuses the
// old file and inherits its mode. The script holds the password, hence read and write for the
// owner and nothing else.
TEST(WriteFtpScript, ReplacesALeftoverWithAnOwnerOnlyFile) {
  if (test::kWindowsBuild) GTEST_SKIP() << "Unix modes; Windows keeps an access list (owner_only_win32_test.cpp)";
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  test::WriteFile(script, "leftover from an earlier run\n");
  fs::permissions(script, fs::perms::all);
  WriteFtpScript(script.string(), "localhost", "bob", "pw", "", kArchive);
  EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // "open localhost" and its line feed make 15 characters, so this compares exactly the first line
  // and shows that the leftover's text is gone.
  EXPECT_EQ(test::ReadFile(script).substr(0, 15), "open localhost\n");
}

// The link points at a file that does not exist. Opening the script path for writing in the
// ordinary way would follow the link and create that target, which is what the first check looks
// for.
TEST(WriteFtpScript, APlantedLinkIsRemovedNotWrittenThrough) {
  if (test::kWindowsBuild) GTEST_SKIP() << "symbolic links cannot be made under wine";
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_symlink(elsewhere, script);
  WriteFtpScript(script.string(), "localhost", "bob", "pw", "", kArchive);
  EXPECT_FALSE(fs::exists(elsewhere)) << "the password went through the link";
  // is_symlink examines the path itself without following it, so this shows that the link was
  // replaced and not just left unused.
  EXPECT_FALSE(fs::is_symlink(script));
  EXPECT_EQ(test::ReadFile(script).substr(0, 15), "open localhost\n");
}

// The parent directory does not exist, so the file cannot be created. The caller must get an
// exception here, before a client is started without its commands.
TEST(WriteFtpScript, RaisesWhenTheScriptCannotBeMade) {
  test::TempDir dir;
  EXPECT_THROW(WriteFtpScript((dir / "missing" / "commandlist.txt").string(), "localhost", "bob",
                              "pw", "", kArchive),
               InOutError);
}

// tnftp's output with -v, recorded against pyftpdlib and the scripted
// server and, for replies neither makes, written in the same form. The
// archive holds 300000 bytes.
TEST(JudgeFtpTranscript, OnlyACompletedStoreOfEveryByteCounts) {
  // The transcripts grow in stages, each string adding to the one before: head stops after the
  // 331, loggedIn before the store is answered, storing after the preliminary 150, and stored
  // after the 226 and the client's count. A case picks the stage where its fault begins and
  // appends the rest.
  const std::string head =
      "Connected to 127.0.0.1.\n220 pyftpdlib 1.5.7 ready.\n331 Username ok, send password.\n";
  const std::string loggedIn = head +
                               "230 Login successful.\nRemote system type is UNIX.\n"
                               "Using binary mode to transfer files.\n200 Type set to: Binary.\n"
                               "local: archive/a.tar.gz remote: kvd/a.tar.gz\n"
                               "229 Entering extended passive mode (|||47925|).\n";
  const std::string storing = loggedIn + "150 File status okay. About to open data connection.\n";
  // The 226 and the full byte count still leave the SIZE answer open, and that answer decides:
  // "213 300000" passes, "213 114688" fails although the store was confirmed.
  const std::string stored = storing + "226 Transfer complete.\n300000 bytes sent in 00:00 (155.06 MiB/s)\n";
  struct Case {
    const char* what;
    std::string output;
    bool uploaded;
    // Compared as a whole, so the cases also fix which cause wins. When the server reports 114688
    // bytes, that is the reason even if the client printed a write error; when SIZE is answered
    // with 502, the client's own error is given instead. The longest size accepted has 18 digits:
    // 999999999999999999 still fits a signed 64-bit value, whose maximum is 9223372036854775807.
    const char* reason;
    // Holds the server's answer when SIZE itself is unsupported (500, 502 or 504). Such an upload
    // still counts as long as the rest of the transcript is good, and this text records that the
    // size was not compared. A 550 is different: it means the stored file is missing, and the
    // upload fails.
    const char* sizeUnchecked = "";
  } cases[] = {
      {"success", stored + "213 300000\n221 Goodbye.\n", true, ""},
      {"success, CR LF, a 250 completion and multi-line replies",
       "220 hi\r\n230-Welcome\r\n550 is just text here\r\n230 ok\r\n150 Opening\r\n250 Stored\r\n"
       "213-Size\r\n213 300000\r\n221 Bye\r\n",
       true, ""},
      {"SIZE not implemented", stored + "502 Command not implemented.\n221 Goodbye.\n", true, "",
       "502 Command not implemented."},
      {"SIZE not understood", stored + "500 Unknown command.\n", true, "", "500 Unknown command."},
      {"SIZE not for this parameter", stored + "504 Not here.\n", true, "", "504 Not here."},
      {"the server holds a part", stored + "213 114688\n221 Goodbye.\n", false,
       "the server holds 114688 of 300000 bytes"},
      {"the server holds more", stored + "213 300001\n", false, "the server holds 300001 of 300000 bytes"},
      {"a store cut off, confirmed all the same",
       storing + "ftp: Writing to network: Connection reset by peer\n226 Transfer complete.\n213 114688\n", false,
       "the server holds 114688 of 300000 bytes"},
      {"the client's own error during the store, the size unknown",
       storing + "ftp: Reading from archive/a.tar.gz: Input/output error\n226 Transfer complete.\n"
                 "502 Command not implemented.\n",
       false, "Reading from archive/a.tar.gz: Input/output error"},
      {"a byte count that looks like a reply",
       storing + "226 Transfer complete.\n224 bytes sent in 00:00 (323.11 KiB/s)\n213 300000\n", false,
       "the FTP client sent 224 of 300000 bytes"},
      {"the client's byte count differs",
       storing + "226 Transfer complete.\n114688 bytes sent in 00:00 (155.06 MiB/s)\n502 No.\n", false,
       "the FTP client sent 114688 of 300000 bytes"},
      {"the stored file is not there", stored + "550 No such file.\n221 Goodbye.\n", false,
       "the server did not report the stored size: 550 No such file."},
      // Taken digit by digit without a bound it wraps a signed 64-bit value.
      {"a size of 20 digits", stored + "213 12345678901234567890\n", false,
       "the server's size is refused (a number of more than 18 digits): 213 12345678901234567890"},
      {"no size at all", stored + "213 File status.\n", false,
       "the server did not report the stored size: 213 File status."},
      {"the connection gone before SIZE", stored + "Not connected.\n", false,
       "the server did not report the stored size"},
      // The client took the guard line as the account; the login then went on.
      {"332 after the password",
       head + "332 Need account for login.\nAccount: 230 Account accepted.\n150 Ok\n226 Transfer complete.\n"
              "213 300000\n",
       false, "the server asks for an account, which kvd does not give: 332 Need account for login."},
      {"331 after the password", head + "Password: 331 Send password again.\nAccount: 230 Ok.\n150 Ok\n"
                                        "226 Transfer complete.\n213 300000\n",
       false, "the server asks for a password again after the password: 331 Send password again."},
      {"530 wrong password",
       head + "530 Authentication failed.\nLogin failed.\n530 Log in with USER and PASS first.\n"
              "local: archive/a.tar.gz remote: kvd/a.tar.gz\n530 Log in with USER and PASS first.\n221 Goodbye.\n",
       false, "530 Authentication failed."},
      {"550 missing folder", loggedIn + "550 No such file or directory.\n550 No such file.\n221 Goodbye.\n", false,
       "550 No such file or directory."},
      {"553 store refused", loggedIn + "553 Could not create file.\n221 Goodbye.\n", false,
       "553 Could not create file."},
      {"421 during the store", storing + "421 Timeout.\n", false, "421 Timeout."},
      {"lost connection",
       storing + "ftp: Writing to network: Connection reset by peer\n"
                 "421 Service not available, remote server has closed connection.\n",
       false, "421 Service not available, remote server has closed connection."},
      {"server down",
       "ftp: Can't connect to `127.0.0.1:1': Connection refused\nftp: Can't connect to `127.0.0.1:1'\n"
       "Not connected.\nNot connected.\n",
       false, "Can't connect to `127.0.0.1:1': Connection refused"},
      {"ended after the preliminary reply", storing, false,
       "the server did not confirm the store (last reply: 150 File status okay. About to open data "
       "connection.)"},
      {"a command the client would not send",
       head + "230 Login successful.\nusage: put local-file [remote-file]\n150 Ok\n226 Transfer complete.\n"
              "213 300000\n",
       false, "the FTP client refused a command: usage: put local-file [remote-file]"},
      {"no output", "", false, "the FTP client reported no reply from the server"},
  };
  // The judge drops errorPrefix from the reasons it gives: "ftp: Reading from archive/a.tar.gz:
  // ..." is expected as "Reading from archive/a.tar.gz: ...". The empty sentCountPrefix fits a
  // count line that starts with its number.
  const platform::FtpClientTraits tnftp{.takesEscapes = true,
                                        .promptsForEmptyPassword = true,
                                        .errorPrefix = "ftp: ",
                                        .usagePrefix = "usage: ",
                                        .sentCountPrefix = ""};
  for (const Case& c : cases) {
    const FtpVerdict v = JudgeFtpTranscript(c.output, tnftp, 300000);
    EXPECT_EQ(v.uploaded, c.uploaded) << c.what;
    // For a successful case this also demands an empty reason.
    EXPECT_EQ(v.reason, c.reason) << c.what;
    EXPECT_EQ(v.sizeUnchecked, c.sizeUnchecked) << c.what;
  }
}

// ftp.exe prints its byte count after "ftp: " and its complaints after "> ftp: ".
TEST(JudgeFtpTranscript, ReadsTheWindowsClientsOwnLines) {
  // The count prefix and the error prefix differ only by the leading "> ". Confusing them would
  // turn "ftp: 300000 bytes sent" into an error, or a real error into a line that is ignored.
  const platform::FtpClientTraits ftpExe{.takesEscapes = false,
                                         .promptsForEmptyPassword = true,
                                         .errorPrefix = "> ftp: ",
                                         .usagePrefix = "",
                                         .sentCountPrefix = "ftp: "};
  const std::string storing = "220 hi\r\n331 pw\r\n230 ok\r\n200 Type I\r\n227 Passive\r\n150 Ok\r\n";
  const FtpVerdict ok =
      JudgeFtpTranscript(storing + "226 Done\r\nftp: 300000 bytes sent in 0.02Seconds 15000.00Kbytes/sec.\r\n"
                                   "213 300000\r\n221 Bye\r\n",
                         ftpExe, 300000);
  EXPECT_TRUE(ok.uploaded) << ok.reason;
  // The 502 leaves the stored size unknown, so the client's count of 8 is the evidence left
  // against the 226.
  const FtpVerdict shortCount =
      JudgeFtpTranscript(storing + "226 Done\r\nftp: 8 bytes sent in 0.00Seconds\r\n502 No\r\n", ftpExe, 300000);
  EXPECT_EQ(shortCount.reason, "the FTP client sent 8 of 300000 bytes");
  // The client's complaint comes before the 226 and there is neither a count nor a size, so the
  // confirmation must not hide it. The reason is expected without its "> ftp: " prefix.
  const FtpVerdict ownError =
      JudgeFtpTranscript(storing + "> ftp: send :Connection reset by peer\r\n226 Done\r\n502 No\r\n", ftpExe, 300000);
  EXPECT_EQ(ownError.reason, "send :Connection reset by peer");
}

class FtpUploadTest : public ::testing::Test {
 protected:
  // Builds 200,004 bytes: 200,000 from the formula and four line-end characters. Since 7919 is
  // odd, 256 consecutive values of i with the same i / 256 give each byte value once; i = 0, 1, 2
  // gives 0, 239, 222. The i / 256 term shifts each block so that the blocks differ. The largest
  // product, 199999 * 7919 = 1583792081, fits a 32-bit int; a loop beyond about 271,000 would
  // overflow it.
  FtpUploadTest() : cwd_(work_.str()) {
    fs::create_directory(work_ / "archive");
    // Every byte value, and CR LF pairs, so a text-mode transfer would show.
    for (int i = 0; i < 200000; ++i) archive_ += static_cast<char>((i * 7919 + i / 256) & 0xFF);
    archive_ += "\r\n\n\r";
    test::WriteFile(work_ / kArchive, archive_);
  }

  void SetUp() override {
    if (test::kWindowsBuild) {
      GTEST_SKIP() << "the system ftp client and a python3 server are Linux programs; "
                      "the Windows whole-run tests upload with ftp.exe from under wine";
    }
  }

  // A loopback FTP server serving serverHome_ to one user; returns "HOST PORT".
  std::string StartServer(const std::string& user, const std::string& password,
                          const std::vector<std::string>& options = {}) {
    const fs::path portFile = work_ / "ftp.port";
    // A port file left by an earlier call would satisfy the wait below at once and give the port
    // of a server that is gone.
    fs::remove(portFile);
    std::vector<std::string> argv{"/usr/bin/python3", KVD_SOURCE_DIR "/tests/upload/ftp_server.py",
                                  serverHome_.str(), user, password, portFile.string()};
    // Options such as --read-only=locked go after the five positional arguments.
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<test::BackgroundProcess>(argv, std::map<std::string, std::string>{},
                                                        (work_ / "server.log").string());
    const std::string port = test::WaitForFile(portFile, 30s, server_.get());
    // The log travels in the exception, because the work directory that holds it is temporary.
    if (port.empty()) throw std::runtime_error("FTP server did not start: " + test::ReadFile(work_ / "server.log"));
    return "127.0.0.1 " + port;
  }

  // Returns normally only for an upload that counted. The size passed on is the current size of
  // archive_, so a fixture that changes the archive must change this string and the file on disk
  // together.
  void Upload(const std::string& server, const std::string& user, const std::string& password,
              const std::string& folder, int timeoutSeconds = kDefaultFtpTimeoutSeconds) {
    FtpUpload upload(server, user, password, folder, kArchive);
    upload.RunClient(static_cast<std::int64_t>(archive_.size()), timeoutSeconds);
  }

  // The message of the failed upload ("" when it did not fail).
  std::string Failure(const std::string& server, const std::string& password, const std::string& folder,
                      int timeoutSeconds = kDefaultFtpTimeoutSeconds) {
    // Only ToolStepError becomes text. Anything else, such as the InOutError of a script that
    // cannot be written, passes through and fails the test instead of looking like a refused
    // upload.
    try {
      Upload(server, "kvd-user", password, folder, timeoutSeconds);
    } catch (const ToolStepError& e) {
      return e.what();
    }
    return "";
  }

  // cwd_ is constructed from work_ and so must stay declared after it. On destruction server_ goes
  // first, while the directory it serves still exists.
  test::TempDir work_, serverHome_;
  test::ScopedCurrentDirectory cwd_;
  std::string archive_;
  std::unique_ptr<test::BackgroundProcess> server_;
};

TEST_F(FtpUploadTest, UploadsTheArchiveIntoTheRemoteFolderByteForByte) {
  fs::create_directory(serverHome_ / "kvd");
  const std::string server = StartServer("kvd-user", "s3cret pass\\\"q");
  // If the client read this leftover it would quit at once and nothing would arrive.
  test::WriteFile(work_ / "commandlist.txt", "bye\n");  // a leftover is replaced

  Upload(server, "kvd-user", "s3cret pass\\\"q", "kvd");
  // Comparing with == inside EXPECT_TRUE keeps the 200,004 binary bytes out of a failure message,
  // which shows the server's log instead.
  EXPECT_TRUE(test::ReadFile(serverHome_ / "kvd" / "2026.12.16-noname.tar.gz") == archive_)
      << test::ReadFile(work_ / "server.log");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

// Runs the names through the real client, since the script test can show how they are escaped but
// not how the client reads them back. A backslash is an ordinary character in a Linux file name,
// so "db\prod" is one name and not a path.
TEST_F(FtpUploadTest, FolderAndArchiveNamesWithBlanksQuotesAndBackslashesArriveWhole) {
  const struct {
    const char* folder;
    const char* archive;
  } cases[] = {
      {"my backups", "archive/2026.12.16-two words.tar.gz"},
      {"kvd", "archive/2026.12.16-db\\prod.tar.gz"},
      {"it's \"here\"", "archive/2026.12.16-it's \"q\" \\x.tar.gz"},
      {"kvd", "archive/2026.12.16-db:prod.tar.gz"},
  };
  // One server handles the four uploads. Each folder is created just before its upload, because a
  // store into a missing folder is refused.
  const std::string server = StartServer("kvd-user", "pw");
  for (const auto& c : cases) {
    fs::create_directories(serverHome_ / c.folder);
    test::WriteFile(work_ / c.archive, archive_);
    FtpUpload upload(server, "kvd-user", "pw", c.folder, c.archive);
    upload.RunClient(static_cast<std::int64_t>(archive_.size()));
    // filename() drops "archive/", matching the remote name, which is built from the last path
    // component.
    const fs::path arrived = serverHome_ / c.folder / fs::path(c.archive).filename();
    EXPECT_TRUE(fs::exists(arrived) && test::ReadFile(arrived) == archive_)
        << c.folder << " / " << c.archive << "\n" << test::ReadFile(work_ / "server.log");
  }
  // Nothing landed anywhere else.
  std::vector<std::string> stray;
  // A folder name cut at a blank or a quote could put the file straight into the login directory,
  // so regular files whose parent is that directory are collected.
  for (const auto& e : fs::recursive_directory_iterator(serverHome_.path())) {
    if (e.is_regular_file() && e.path().parent_path() == serverHome_.path()) stray.push_back(e.path().string());
  }
  // gtest evaluates the streamed part only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(stray.empty()) << stray.front();
}

// Covers both optional values at once: the client prompts for the password and takes the script's
// extra empty line, and without a folder the archive lands directly in the login directory.
TEST_F(FtpUploadTest, LogsInWithAnEmptyPasswordAndWithoutAFolder) {
  const std::string server = StartServer("anon", "");
  Upload(server, "anon", "", "");
  EXPECT_TRUE(test::ReadFile(serverHome_ / "2026.12.16-noname.tar.gz") == archive_)
      << test::ReadFile(work_ / "server.log");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

TEST_F(FtpUploadTest, AnUploadThatDidNotArriveFailsWithTheServersReply) {
  fs::create_directory(serverHome_ / "kvd");
  fs::create_directory(serverHome_ / "locked");
  // The server makes "locked" read-only, so that login and folder are accepted there and the store
  // itself is what fails.
  const std::string server = StartServer("kvd-user", "Pw-4711", {"--read-only=locked"});
  struct Case {
    const char* password;
    const char* folder;
    const char* message;
  } cases[] = {
      {"wrong-Pw-4711", "kvd", "Upload failed: 530 Authentication failed."},
      {"Pw-4711", "missing", "Upload failed: 550 No such file or directory."},
      {"Pw-4711", "locked", "Upload failed: 550 Not enough privileges."},
  };
  for (const Case& c : cases) {
    // The whole message is compared, so a password slipping into it would fail the test. Each row
    // breaks one thing: the password, the folder's existence or the right to write there.
    EXPECT_EQ(Failure(server, c.password, c.folder), c.message) << c.folder;
    EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
    // Neither folder may show the final name after a failure, whichever folder the case aimed at;
    // a file under that name would pass for a finished backup.
    EXPECT_FALSE(fs::exists(serverHome_ / "kvd" / "2026.12.16-noname.tar.gz"));
    EXPECT_FALSE(fs::exists(serverHome_ / "locked" / "2026.12.16-noname.tar.gz"));
  }
}

TEST_F(FtpUploadTest, NoServerOrNoClientFailsWithTheLocalReason) {
  // Relies on nothing listening on loopback port 9, so that the connection is refused at once and
  // does not run into the timeout.
  const std::string refused = Failure("127.0.0.1 9", "Pw-4711", "kvd");
  EXPECT_EQ(refused, "Upload failed: Can't connect to `127.0.0.1:9': Connection refused");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));

  // With PATH pointing at an empty directory the ftp program cannot be found. The address is the
  // same as above, so the different message shows that the run ended before any connection was
  // tried.
  test::TempDir emptyBin;
  test::ScopedEnv path("PATH", emptyBin.str());
  EXPECT_EQ(Failure("127.0.0.1 9", "Pw-4711", "kvd"),
            "Upload failed: the FTP client could not be started (File not found)");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

TEST_F(FtpUploadTest, TheScriptGoesAlsoWhenTheRunStops) {
  try {
    // Construction alone writes the script; RunClient is not called. The throw below leaves the
    // scope and destroys the object, and that must be enough to remove the file with the password.
    FtpUpload upload("127.0.0.1 9", "bob", "secret", "kvd", kArchive);
    ASSERT_TRUE(fs::exists(work_ / "commandlist.txt"));
    throw InOutError(platform::ErrorCode::kSharingViolation);  // as a failing log line between client and delete
  } catch (const InOutError&) {
  }
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

TEST_F(FtpUploadTest, AScriptThatCannotBeWrittenStopsTheStep) {
  // A directory takes the script's name, so no file can be written there. The constructor has to
  // throw, which leaves no object on which RunClient could be called.
  fs::create_directory(work_ / "commandlist.txt");
  EXPECT_THROW(FtpUpload("127.0.0.1 9", "bob", "secret", "kvd", kArchive), InOutError);
}

TEST_F(FtpUploadTest, ASilentServerIsGivenUpAfterTheTimeout) {
  test::SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  // The limit of 2 seconds reappears in the message, so the text has to come from the value passed
  // in and not from the default.
  EXPECT_EQ(Failure("127.0.0.1 " + std::to_string(silent.Port()), "Pw-4711", "kvd", 2),
            "Upload failed: no reply or progress from the FTP server for 2 seconds; the FTP client was "
            "stopped");
  // A generous bound: it tells a timeout from a hang without failing on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Giving up has to end the client and also collect its exit status. A client left running shows
  // up in the first check, one that was killed but not waited for in the second.
  EXPECT_TRUE(test::LiveChildrenNamed("ftp").empty());
  EXPECT_TRUE(test::ZombieChildren().empty());
}

// A big archive and a server that takes 2 MB a second.
class ThrottledUploadTest : public FtpUploadTest {
 protected:
  // Runs after the base constructor and replaces its archive in memory and on disk. At 2,000,000
  // bytes a second, 9,000,000 bytes take about 4.5 seconds, well over the 2-second limit the tests
  // below pass.
  ThrottledUploadTest() {
    fs::create_directory(serverHome_ / "kvd");
    archive_.assign(9 * 1000 * 1000, 'x');
    test::WriteFile(work_ / kArchive, archive_);
  }
};

// The limit applies to time without progress, not to the whole transfer, so 4.5 seconds of steady
// sending under a 2-second limit must succeed.
TEST_F(ThrottledUploadTest, AnUploadThatKeepsMovingIsNotCutShort) {
  const std::string server = StartServer("kvd-user", "Pw-4711", {"--throttle=2000000"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Failure(server, "Pw-4711", "kvd", 2), "");
  // Guards the test itself: if the throttle had no effect, the upload would finish within the
  // limit and prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3s) << "longer in total than the timeout";
  EXPECT_TRUE(test::ReadFile(serverHome_ / "kvd" / "2026.12.16-noname.tar.gz") == archive_);
}

TEST_F(ThrottledUploadTest, AServerThatStopsMidUploadIsGivenUp) {
  const std::string server = StartServer("kvd-user", "Pw-4711", {"--throttle=2000000"});
  // Stopped once the archive is arriving, however long a busy machine
  // takes to get the client logged in.
  // Joined also when the run below throws; a joinable thread would abort.
  std::jthread stopper([this] {
    // During the transfer the file carries the .part name, so waiting for the final name would
    // miss the upload in progress.
    const fs::path arriving = serverHome_ / "kvd" / "2026.12.16-noname.tar.gz.part";
    // The thread needs its own deadline; if the upload never starts, the join would otherwise wait
    // forever.
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::error_code ec;
    // On an error, such as a file that does not exist yet, file_size returns the largest
    // uintmax_t, which is greater than 0. The !ec test is therefore needed, and it must come
    // second, after the call has set ec.
    while (!(fs::file_size(arriving, ec) > 0 && !ec) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    // A suspended server keeps its connections open, so the client sees silence and not a closed
    // connection, and only the timeout can end the run.
    server_->Signal(test::kStopSignal);
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string message = Failure(server, "Pw-4711", "kvd", 2);
  // Joining here makes sure the stop signal has been sent before the continue signal at the end.
  // In the other order the server could stay suspended.
  stopper.join();
  EXPECT_EQ(message,
            "Upload failed: no reply or progress from the FTP server for 2 seconds; the FTP client was "
            "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(test::LiveChildrenNamed("ftp").empty());
  // A suspended process does not act on a catchable signal until it is resumed, so the server is
  // set running again before the fixture is torn down.
  server_->Signal(test::kContinueSignal);
}

}  // namespace
}  // namespace kvd
