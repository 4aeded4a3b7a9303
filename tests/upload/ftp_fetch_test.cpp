/*
 * Checks fetching a file back over FTP, first the verdict on the client's output and then whole
 * transfers. JudgeFtpFetch gets recorded text and a byte count, so its table needs no server. The
 * fixture's tests start a Python FTP server on a port it reports through a file, then let FtpFetch
 * run the system's client in a temporary current directory. They follow the data into the sink,
 * the errors to the caller and the script file to its deletion.
 */
#include "upload/ftp_fetch.h"

#include <gtest/gtest.h>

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

// tnftp's output with -v, recorded against pyftpdlib, and for replies it
// does not make, written in the same form. The file holds 300000 bytes.
TEST(JudgeFtpFetch, OnlyACompletedTransferOfEveryByteCounts) {
  // The error prefix is how a complaint of the client itself is told from a server reply, as in
  // "ftp: Reading from network".
  const platform::FtpClientTraits client{.takesEscapes = true, .errorPrefix = "ftp: ", .usagePrefix = "usage: ", .sentCountPrefix = ""};
  // Ends just before the transfer's own replies, so each row can add a different outcome. The 2xx
  // and 3xx replies in it must not count as a completed transfer.
  const std::string login =
      "Connected to 127.0.0.1.\n220 pyftpdlib 1.5.7 ready.\n331 Username ok, send password.\n"
      "230 Login successful.\nRemote system type is UNIX.\nUsing binary mode to transfer files.\n"
      "200 Type set to: Binary.\nlocal: kvd-verify.1/a.tar.gz remote: kvd/a.tar.gz\n"
      "229 Entering extended passive mode (|||39495|).\n";
  const std::string received = login + "125 Data connection already open. Transfer starting.\n"
                                       "226 Transfer complete.\n300000 bytes received in 00:00 (494.13 MiB/s)\n";
  // A row with fetched and missing both false is a failure that says nothing about whether the
  // file exists. Completion alone is not enough: the row with 114688 bytes has a 226 and the
  // client's own count of 300000, yet fails because the received size differs from the 213 reply.
  // A refused SIZE (502) is accepted, but no answer to it at all is not.
  struct Case {
    const char* what;
    std::string output;
    std::int64_t received;
    bool fetched, missing;
    const char* reason;  // a part of it
  } cases[] = {
      {"fetched whole", received + "213 300000\n221 Goodbye.\n", 300000, true, false, ""},
      {"a byte count that looks like a reply",
       login + "150 Opening.\n226 Transfer complete.\n225 bytes received in 00:00 (1.83 MiB/s)\n213 225\n221 Bye.\n",
       225, true, false, ""},
      {"a server without SIZE", received + "502 Command not implemented.\n221 Goodbye.\n", 300000, true, false, ""},
      {"fewer bytes arrived than the server holds", received + "213 300000\n221 Goodbye.\n", 114688, false, false,
       "114688 of the 300000 bytes"},
      {"not there", login + "550 No such file or directory.\n550 /kvd/a.tar.gz is not retrievable.\n221 Goodbye.\n",
       0, false, true, "not found on the server (550 No such file"},
      {"the login refused: a 530, not a missing file",
       "220 ready.\n331 Username ok.\n530 Authentication failed.\nLogin failed.\n221 Goodbye.\n", 0, false, false,
       "530 Authentication failed"},
      {"an account wanted", "220 ready.\n331 Username ok.\n332 Need account.\n226 Transfer complete.\n", 0, false,
       false, "asks for an account"},
      {"a transfer broken off", login + "150 Opening.\nftp: Reading from network: Connection reset by peer\n"
                                        "226 Transfer complete.\n213 300000\n",
       300000, false, false, "Connection reset"},
      {"no completion", login + "150 Opening.\n421 Timeout.\n", 1000, false, false, "421 Timeout"},
      {"no server", "ftp: Can't connect to `127.0.0.1:1': Connection refused\nNot connected.\n", 0, false, false,
       "Can't connect"},
      {"no size reply", received, 300000, false, false, "did not report the file's size"},
  };
  for (const Case& c : cases) {
    const FtpFetchVerdict v = JudgeFtpFetch(c.output, client, c.received);
    EXPECT_EQ(v.fetched, c.fetched) << c.what << ": " << v.reason;
    EXPECT_EQ(v.missing, c.missing) << c.what << ": " << v.reason;
    // An empty reason is found in any string, so the fetched rows check only the two flags.
    EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.what << ": " << v.reason;
  }
}

// Two temporary directories keep the sides apart: home_ is what the server serves, work_ is where
// the client runs and its files land. Each test has to create the remote folder in home_ before it
// fetches.
class FtpFetchTest : public ::testing::Test {
 protected:
  FtpFetchTest() : cwd_(work_.str()) {}

  void SetUp() override {
    if (test::kWindowsBuild) GTEST_SKIP() << "the system ftp client and a python3 server are Linux programs";
    // The tests put both the fetched file and the client's script in this folder.
    fs::create_directories(work_ / "kvd-verify.1");
  }

  // Returns a target that points at the new server. The default password holds a blank, a
  // backslash and a double quote, so a login succeeds only if the script escapes all three for the
  // client.
  FtpSessionTarget StartServer(const std::string& folder, const std::string& password = "pa ss\\\"w") {
    const fs::path portFile = work_ / "ftp.port";
    server_ = std::make_unique<test::BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", KVD_SOURCE_DIR "/tests/upload/ftp_server.py", home_.str(),
                                 "kvd-user", password, portFile.string()},
        std::map<std::string, std::string>{}, (work_ / "server.log").string());
    // The server writes its port once it has one, so the file's arrival also tells that the fetch
    // may start.
    const std::string port = test::WaitForFile(portFile, 30s, server_.get());
    // Thrown rather than asserted, because a fatal gtest assertion cannot be used in a function
    // that returns a value.
    if (port.empty()) throw std::runtime_error("FTP server did not start");
    return {"127.0.0.1 " + port, "kvd-user", password, folder, 30};
  }

  // Destroyed from the last to the first: server_ goes before the directories it uses, and cwd_
  // leaves work_ before that is removed.
  test::TempDir work_, home_;
  test::ScopedCurrentDirectory cwd_;
  std::unique_ptr<test::BackgroundProcess> server_;
};

TEST_F(FtpFetchTest, HandsEveryByteOnWhileItArrivesAndLeavesNoScript) {
  fs::create_directories(home_ / "my backups");
  std::string content(3 * 1024 * 1024 + 7, '\0');
  // i * 131 alone repeats every 256 bytes, which would make all blocks of 4096 equal. The second
  // term shifts each block by one, so a dropped, doubled or swapped neighbour changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4096);
  test::WriteFile(home_ / "my backups" / "2026.12.10-my db.tar.gz", content);
  // A decoy: a fetch that never changed to "my backups" would find this file, and the comparison
  // would then fail.
  test::WriteFile(home_ / "2026.12.10-my db.tar.gz", "the same name in the login folder");
  const FtpSessionTarget target = StartServer("my backups");

  std::string handed;
  int pieces = 0;
  const std::string file = "kvd-verify.1/2026.12.10-my db.tar.gz";
  // The sink pairs the local path, relative to the current directory, with the function that gets
  // each piece.
  const std::int64_t size = FtpFetch(target, "2026.12.10-my db.tar.gz", {file, [&](std::string_view piece) {
                                                                        handed.append(piece);
                                                                        ++pieces;
                                                                      }});
  EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB of binary data.
  EXPECT_TRUE(handed == content) << "the pieces are not the file";
  // A single piece would mean that the file was handed over in one go after the transfer, not
  // while it arrived.
  EXPECT_GE(pieces, 2);
  EXPECT_TRUE(test::ReadFile(work_ / file) == content);
  EXPECT_FALSE(fs::exists(work_ / "kvd-verify.1" / "fetch-script.txt")) << "the password stayed on disk";
}

// Callers need the difference: RemoteFileMissing says the server answered and has no such file,
// while any other failure leaves that open.
TEST_F(FtpFetchTest, AMissingFileAndARefusedLoginAreToldApartWithoutThePassword) {
  fs::create_directories(home_ / "kvd");
  const FtpSessionTarget target = StartServer("kvd");
  const FetchSink sink{"kvd-verify.1/x.tar.gz", [](std::string_view) {}};
  try {
    // The folder exists but is empty, so the login and the path are fine and the server's 550 is
    // about the file.
    FtpFetch(target, "x.tar.gz", sink);
    ADD_FAILURE() << "a missing file was fetched";
  } catch (const RemoteFileMissing& e) {
    EXPECT_NE(std::string(e.what()).find("Fetching x.tar.gz failed: not found on the server (550"),
              std::string::npos)
        << e.what();
  }
  // Only the password differs, so the 530 can come from nothing but the login.
  FtpSessionTarget wrong = target;
  wrong.password = "wrong one";
  try {
    FtpFetch(wrong, "x.tar.gz", sink);
    ADD_FAILURE() << "a refused login passed";
  } catch (const RemoteFileMissing& e) {
    // This handler stands before the one for ToolStepError so that a misjudged login is reported
    // as such.
    ADD_FAILURE() << "a refused login taken for a missing file: " << e.what();
  } catch (const ToolStepError& e) {
    EXPECT_NE(std::string(e.what()).find("530"), std::string::npos) << e.what();
    // The message may quote the server's reply but not what was sent to it.
    EXPECT_EQ(std::string(e.what()).find("wrong one"), std::string::npos) << e.what();
  }
  // One check covers both attempts, since both use the same folder for their script.
  EXPECT_FALSE(fs::exists(work_ / "kvd-verify.1" / "fetch-script.txt"));
}

// What the sink raises stops the client at once and passes on.
TEST_F(FtpFetchTest, ASinkThatRaisesStopsTheFetch) {
  fs::create_directories(home_ / "kvd");
  test::WriteFile(home_ / "kvd" / "big.tar.gz", std::string(8 * 1024 * 1024, 'x'));
  const FtpSessionTarget target = StartServer("kvd");
  // The sink throws on the first piece it gets, while the client is still at work on the 8 MiB
  // file. The exception has to come out of FtpFetch, and the script with the password has to be
  // gone on this path too.
  EXPECT_THROW(FtpFetch(target, "big.tar.gz",
                        {"kvd-verify.1/big.tar.gz", [](std::string_view) { throw ToolStepError("enough"); }}),
               ToolStepError);
  EXPECT_FALSE(fs::exists(work_ / "kvd-verify.1" / "fetch-script.txt"));
}

}  // namespace
}  // namespace kvd
