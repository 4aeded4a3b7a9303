/*
 * Checks the upload of an archive by an external FTP client that is driven by a command script.
 * WriteFtpScript is tested alone for its text, its permissions and its failures. FtpUpload is
 * tested against a loopback server: its constructor writes commandlist.txt into the current
 * directory, RunClient starts the client, and the end of the object deletes the script. The script
 * holds the password, so many of the checks are about who can read it and whether it is gone
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/background_process.h"
#include "support/test_support.h"
#include "tools/ftp_upload.h"
#include "tools_fixture.h"
#include "utils/errors.h"
#include "tools/ftp_script.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Relative, so it is found only from the folder that holds "archive". The remote name is the last
// part alone.
const char kArchive[] = "archive/2026.12.16-noname.tar.gz";

TEST(WriteFtpScript, WritesTheClientsCommands) {
  struct Case {
    // Empty means no cd command at all, so the file goes to the login folder.
    const char* folder;
    const char* password;
    const char* script;
  } cases[] = {
      {"kvd", "secret",
       "open 127.0.0.1 2121\nuser bob secret\ncd kvd\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz\nbye\n"},
      {"", "secret",
       "open 127.0.0.1 2121\nuser bob secret\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz\nbye\n"},
      // The client prompts for the missing password and reads the empty line.
      {"kvd", "",
       "open 127.0.0.1 2121\nuser bob \n\ncd kvd\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz\nbye\n"},
      // The client's own quoting characters are escaped, in the folder too.
      {"my \"old\" backups\\", "a b\"c\\d",
       "open 127.0.0.1 2121\nuser bob a\\ b\\\"c\\\\d\ncd my\\ \\\"old\\\"\\ backups\\\\\nbinary\n"
       "put archive/2026.12.16-noname.tar.gz 2026.12.16-noname.tar.gz\nbye\n"},
  };
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  for (const Case& c : cases) {
    WriteFtpScript(script.string(), "127.0.0.1 2121", "bob", c.password, c.folder, kArchive);
    EXPECT_EQ(test::ReadFile(script), c.script);
  }
}

TEST(WriteFtpScript, ReplacesALeftoverWithAnOwnerOnlyFile) {
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  test::WriteFile(script, "leftover from an earlier run\n");
  // Truncating the old file would keep these wide permissions, so the check below passes only if
  // the mode is made anew.
  fs::permissions(script, fs::perms::all);
  WriteFtpScript(script.string(), "localhost", "bob", "pw", "", kArchive);
  EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // 15 is the length of "open localhost" with its newline.
  EXPECT_EQ(test::ReadFile(script).substr(0, 15), "open localhost\n");
}

TEST(WriteFtpScript, APlantedLinkIsRemovedNotWrittenThrough) {
  test::TempDir dir;
  const fs::path script = dir / "commandlist.txt";
  const fs::path elsewhere = dir / "elsewhere";
  // The link's target does not exist yet, so a write through the link would create it, and its
  // mere existence afterwards is the failure.
  fs::create_symlink(elsewhere, script);
  WriteFtpScript(script.string(), "localhost", "bob", "pw", "", kArchive);
  EXPECT_FALSE(fs::exists(elsewhere)) << "the password went through the link";
  EXPECT_FALSE(fs::is_symlink(script));
  EXPECT_EQ(test::ReadFile(script).substr(0, 15), "open localhost\n");
}

TEST(WriteFtpScript, RaisesWhenTheScriptCannotBeMade) {
  test::TempDir dir;
  // A missing parent folder makes creation fail for any user, where a permission bit would not
  // stop root.
  EXPECT_THROW(WriteFtpScript((dir / "missing" / "commandlist.txt").string(), "localhost", "bob",
                              "pw", "", kArchive),
               InOutError);
}

class FtpUploadTest : public ::testing::Test {
 protected:
  FtpUploadTest() : cwd_(work_.str()) {
    fs::create_directory(work_ / "archive");
    // Every byte value, and CR LF pairs, so a text-mode transfer would show.
    for (int i = 0; i < 200000; ++i) archive_ += static_cast<char>((i * 7919 + i / 256) & 0xFF);
    // 7919 is odd, so each full block of 256 bytes above holds every value once, and the largest
    // product, 199999 * 7919 = 1583792081, still fits a 32-bit int. This tail adds a lone LF and a
    // lone CR to a CR LF pair.
    archive_ += "\r\n\n\r";
    test::WriteFile(work_ / kArchive, archive_);
  }

  // A loopback FTP server serving serverHome_ to one user; returns "HOST PORT".
  std::string StartServer(const std::string& user, const std::string& password) {
    const fs::path portFile = work_ / "ftp.port";
    server_ = std::make_unique<test::BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", KVD_SOURCE_DIR "/tests/tools/ftp_server.py",
                                 serverHome_.str(), user, password, portFile.string()},
        std::map<std::string, std::string>{}, (work_ / "server.log").string());
    const std::string port = test::WaitForFile(portFile, 30s);
    // An ASSERT cannot be used in a function that returns a value; the exception fails the test
    // instead.
    if (port.empty()) throw std::runtime_error("FTP server did not start: " + test::ReadFile(work_ / "server.log"));
    return "127.0.0.1 " + port;
  }

  void Upload(const std::string& server, const std::string& user, const std::string& password,
              const std::string& folder) {
    // The object ends with this call, so callers can check right afterwards that the script is
    // gone.
    FtpUpload upload(server, user, password, folder, kArchive);
    upload.RunClient();
  }

  // The order matters: work_ has to exist before cwd_ enters it, and members go in reverse, so the
  // server ends before the folders it uses are removed.
  test::TempDir work_, serverHome_;
  test::ScopedCurrentDirectory cwd_;
  std::string archive_;
  std::unique_ptr<test::BackgroundProcess> server_;
};

TEST_F(FtpUploadTest, UploadsTheArchiveIntoTheRemoteFolderByteForByte) {
  fs::create_directory(serverHome_ / "kvd");
  // The password holds a blank, a backslash and a quote, so the login works only if the client
  // undoes the script's escaping exactly.
  const std::string server = StartServer("kvd-user", "s3cret pass\\\"q");
  test::WriteFile(work_ / "commandlist.txt", "bye\n");  // a leftover is replaced

  Upload(server, "kvd-user", "s3cret pass\\\"q", "kvd");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200004 bytes of binary data.
  EXPECT_TRUE(test::ReadFile(serverHome_ / "kvd" / "2026.12.16-noname.tar.gz") == archive_)
      << test::ReadFile(work_ / "server.log");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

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
  const std::string server = StartServer("kvd-user", "pw");
  for (const auto& c : cases) {
    // Two cases share the folder "kvd", and an existing folder is no error here.
    fs::create_directories(serverHome_ / c.folder);
    test::WriteFile(work_ / c.archive, archive_);
    FtpUpload upload(server, "kvd-user", "pw", c.folder, c.archive);
    upload.RunClient();
    // On POSIX a backslash is no separator, so filename() keeps db\prod whole.
    const fs::path arrived = serverHome_ / c.folder / fs::path(c.archive).filename();
    EXPECT_TRUE(fs::exists(arrived) && test::ReadFile(arrived) == archive_)
        << c.folder << " / " << c.archive << "\n" << test::ReadFile(work_ / "server.log");
  }
  // Nothing landed anywhere else.
  std::vector<std::string> stray;
  for (const auto& e : fs::recursive_directory_iterator(serverHome_.path())) {
    // Files directly in the server's home are the stray ones: that is where an archive ends up if
    // its cd failed.
    if (e.is_regular_file() && e.path().parent_path() == serverHome_.path()) stray.push_back(e.path().string());
  }
  // front() is evaluated only when the check fails, so never on an empty list.
  EXPECT_TRUE(stray.empty()) << stray.front();
}

TEST_F(FtpUploadTest, LogsInWithAnEmptyPasswordAndWithoutAFolder) {
  const std::string server = StartServer("anon", "");
  Upload(server, "anon", "", "");
  EXPECT_TRUE(test::ReadFile(serverHome_ / "2026.12.16-noname.tar.gz") == archive_)
      << test::ReadFile(work_ / "server.log");
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

TEST_F(FtpUploadTest, TheScriptGoesAlsoWhenTheClientIsMissingOrTheRunStops) {
  {
    test::TempDir emptyBin;
    test::ScopedEnv path("PATH", emptyBin.str());
    // With an empty folder as PATH no client is found, and RunClient has to return without
    // throwing.
    Upload("127.0.0.1 9", "bob", "secret", "kvd");
    EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
  }
  try {
    FtpUpload upload("127.0.0.1 9", "bob", "secret", "kvd", kArchive);
    ASSERT_TRUE(fs::exists(work_ / "commandlist.txt"));
    // RunClient was never called, so only the unwinding of the upload object can delete the
    // script.
    throw InOutError(platform::ErrorCode::kSharingViolation);  // as a failing log line between client and delete
  } catch (const InOutError&) {
  }
  EXPECT_FALSE(fs::exists(work_ / "commandlist.txt"));
}

TEST_F(FtpUploadTest, AScriptThatCannotBeWrittenStopsTheStep) {
  fs::create_directory(work_ / "commandlist.txt");
  // A directory cannot be overwritten as a file. The constructor throws, so there is no object
  // left to run a client with.
  EXPECT_THROW(FtpUpload("127.0.0.1 9", "bob", "secret", "kvd", kArchive), InOutError);
}

}  // namespace
}  // namespace kvd
