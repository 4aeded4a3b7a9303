// kvd --verify, kvd --restore and verify=yes: whole runs of the built kvd
// against real GNU tar, the system ftp client and loopback servers, then
// the archive on the server checked and restored, damaged on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "e2e/kvd_runner.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Md5Hex answers in upper case, while the .md5 files and the output of --verify use lower case.
// The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
// allow.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kvd.folder().parent_path() / "data";
    // The name is "ü-ñ.bin" in UTF-8, so a name outside ASCII goes through each archive made here.
    WriteRunData(data, "\xC3\xBC-\xC3\xB1.bin");
  }

  // settings goes into [settings] and must end with a line end. ftpServer is "host port" and
  // replaces the server alone; login and folder stay the same.
  void WriteIni(const std::string& settings = "", const std::string& ftpServer = "") {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n" + settings + "[ftp]\nserver=" +
                 (ftpServer.empty() ? "127.0.0.1 " + servers.ftpPort : ftpServer) +
                 "\nuser=backup\npassword=s3cret\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort +
                 "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  // A good run; answers the archive's name.
  std::string Backup() {
    // Replaces any kvd.ini written before with the default one.
    WriteIni();
    const ProcessResult r = kvd.Run();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Callers check for
    // an empty name instead.
    EXPECT_EQ(r.exitCode, 0) << r.err << kvd.Log();
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      const std::string name = e.path().filename().string();
      // The ending passes over the .md5 file that lies beside the archive.
      if (name.ends_with("-e2e.tar.gz")) return name;
    }
    ADD_FAILURE() << "no archive";
    return "";
  }

  // Uses the kvd.ini written last, so Backup or WriteIni has to come first.
  ProcessResult Kvd(const std::vector<std::string>& args) const { return kvd.Run({}, {}, args); }

  // Names in the program's folder that are neither kvd's own files nor its work folders.
  std::set<std::string> Strays() const {
    // A temporary folder that --verify or --restore failed to remove would show up here.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(kvd.folder())) {
      const std::string name = e.path().filename().string();
      if (name != "kvd" && name != "kvd.ini" && name != "archive" && name != "log") names.insert(name);
    }
    return names;
  }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
};

TEST_F(RoundTrip, VerifyFindsEachDamageAndPassesAnIntactServer) {
  const std::string name = Backup();
  ASSERT_FALSE(name.empty());
  const fs::path onServer = servers.Uploaded(name);
  const fs::path digestOnServer = servers.Uploaded(name + ".md5");
  const std::string good = ReadFile(onServer);
  const std::string goodDigest = ReadFile(digestOnServer);
  EXPECT_EQ(goodDigest, Lower(Md5Hex(kvd / "archive" / name)) + "  " + name + "\n");
  EXPECT_EQ(ReadFile(kvd / "archive" / (name + ".md5")), goodDigest);
  // An older archive of this backup, intact, and a stranger that is not one.
  const std::string older = "2020.01.01-e2e.tar.gz";
  WriteFile(servers.Uploaded(older), good);
  WriteFile(servers.Uploaded(older + ".md5"), Lower(Md5Hex(onServer)) + "  " + older + "\n");
  WriteFile(servers.Uploaded("2020.01.01-other.tar.gz"), "not ours");
  const std::string logBefore = kvd.Log();
  const std::size_t mailsBefore = servers.Mails().size();

  const std::string okLine =
      name + ": OK (" + std::to_string(good.size()) + " bytes, md5 " + Lower(Md5Hex(onServer)) + ")\n";
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* line;  // a pattern for the line of tonight's archive; empty: OK
  } cases[] = {
      {"intact", [] {}, ""},
      {"a byte flipped in the middle",
       [&] {
         std::string bad = good;
         bad[bad.size() / 2] ^= 0x5a;
         WriteFile(onServer, bad);
       },
       ": PROBLEM: digest differs: [0-9a-f]{32} arrived, .* on the server records [0-9a-f]{32}"},
      {"cut short", [&] { WriteFile(onServer, good.substr(0, good.size() - 100)); },
       ": PROBLEM: cut short \\(\\d+ of the local archive's \\d+ bytes arrived\\)"},
      {"no digest file", [&] { fs::remove(digestOnServer); }, ": PROBLEM: no digest recorded"},
      {"a digest file that disagrees",
       [&] { WriteFile(digestOnServer, std::string(32, '0') + "  " + name + "\n"); },
       ": PROBLEM: digest differs: [0-9a-f]{32} arrived, .* records 0{32}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(onServer, good);
    WriteFile(digestOnServer, goodDigest);
    c.damage();
    const ProcessResult r = Kvd({"--verify"});
    const std::string olderLine =
        older + ": OK (" + std::to_string(good.size()) + " bytes, md5 " + Lower(Md5Hex(servers.Uploaded(older))) + ")\n";
    if (std::string(c.line).empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, olderLine + okLine);
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      // The newest index names tonight's archive, so the history check
      // says what its damage would cost.
      const std::string quoted = std::regex_replace(name, std::regex(R"(\.)"), R"(\.)");
      EXPECT_TRUE(std::regex_match(r.out, std::regex(std::regex_replace(olderLine, std::regex(R"([.()])"), R"(\$&)") +
                                                     quoted + c.line + "[^\n]*\n" + quoted +
                                                     ": PROBLEM: damaged, and the newest index [^\n]* names it for "
                                                     "\\d+ files? of the folder, which would be lost\n")))
          << r.out;
    }
  }
  const ProcessResult missing = Kvd({"--verify", "2020.01.02-e2e.tar.gz"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "2020.01.02-e2e.tar.gz: PROBLEM: not found on the server\n");

  // No log block, no mail, no folder of its own left behind.
  EXPECT_EQ(kvd.Log(), logBefore);
  EXPECT_EQ(servers.Mails().size(), mailsBefore);
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

TEST_F(RoundTrip, RestoreRefusesAFullFolderADamagedArchiveAndMembersNamedOutside) {
  const std::string name = Backup();
  ASSERT_FALSE(name.empty());
  const fs::path to = kvd.folder().parent_path() / "restored";

  // A folder that holds something: nothing fetched, nothing touched.
  fs::create_directories(to);
  WriteFile(to / "mine.txt", "mine");
  ProcessResult r = Kvd({"--restore", name, "--to", to.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(to / "mine.txt"), "mine");
  fs::remove_all(to);

  // A digest that differs: refused before anything is extracted.
  const std::string good = ReadFile(servers.Uploaded(name));
  std::string bad = good;
  bad[bad.size() / 2] ^= 1;
  WriteFile(servers.Uploaded(name), bad);
  r = Kvd({"--restore", name, "--to", to.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("digest differs"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing restored"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(to));
  WriteFile(servers.Uploaded(name), good);

  // Hand-made archives with a matching digest, each with one member named
  // outside the folder.
  const fs::path outside = kvd.folder().parent_path() / "outside";
  const std::string absolute = "/tmp/kvd-restore-e2e-" + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::string transform;
    fs::path mustNotExist;
  } cases[] = {
      {"../outside", "s,^new file.txt$,../../outside,", outside},
      {"an absolute name", "s,^new file.txt$," + absolute + ",", absolute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string handMade = "2020.02.02-e2e.tar.gz";
    const ProcessResult tar = RunProcess({"tar", "-czf", servers.Uploaded(handMade).string(), "-P", "--transform",
                                          c.transform, "-C", data.string(), "new file.txt", "sub dir"});
    ASSERT_EQ(tar.exitCode, 0) << tar.err;
    WriteFile(servers.Uploaded(handMade + ".md5"), Lower(Md5Hex(servers.Uploaded(handMade))) + "  " + handMade + "\n");
    fs::remove_all(to);
    r = Kvd({"--restore", handMade, "--to", to.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("Restoring " + handMade + " failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("keeps what was restored"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(to / ".kvd-restore-unfinished")) << "an unfinished restore is not marked";
    EXPECT_FALSE(fs::exists(c.mustNotExist));
  }
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

// Each folder here could be changed by nobody, who could lead tar out of
// it with a link while the archive is fetched. The FTP server is closed:
// a refusal that names the folder came before any fetch.
TEST_F(RoundTrip, RestoreRefusesAFolderSomeoneElseCouldChangeBeforeFetching) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give folders to nobody";
  WriteIni("", "127.0.0.1 1");
  const fs::path base = kvd.folder().parent_path() / "base";
  const fs::path to = base / "restored";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* refusal;
  } cases[] = {
      {"an empty folder of nobody's",
       [&] {
         fs::create_directory(to);
         ASSERT_EQ(::chown(to.c_str(), 65534, 65534), 0);
       },
       "belongs to user 65534"},
      {"an empty folder anyone may write",
       [&] {
         fs::create_directory(to);
         fs::permissions(to, fs::perms::all);
       },
       "may be changed by group or others"},
      {"a link to an empty folder", [&] { fs::create_directory_symlink(kvd.elsewhere(), to); }, "is a symbolic link"},
      {"a new folder in nobody's folder", [&] { ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0); },
       "who could move it away"},
      {"a folder above that is missing", [&] { fs::remove(base); }, "cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base);
    fs::create_directory(base);
    c.arrange();
    const bool there = fs::exists(fs::symlink_status(to));
    const ProcessResult r = Kvd({"--restore", "2026.01.01-e2e.tar.gz", "--to", to.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the folder " + to.string() + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(fs::symlink_status(to)), there) << "made or removed";
  }
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

// An archive swapped on the server together with its digest: what kvd's
// walk never archives is not made, and the warnings name each such member.
TEST_F(RoundTrip, RestoreMakesOnlyFilesFoldersAndLinks) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make devices";
  WriteIni();
  const fs::path made = kvd.folder().parent_path() / "hostile";
  fs::create_directories(made / "open");
  WriteFile(made / "keep.txt", "keep");
  WriteFile(made / "open" / "in.txt", "in");
  WriteFile(made / "suid", "#!/bin/sh\n");
  WriteFile(made / "mark", "planted");
  fs::create_symlink("keep.txt", made / "link");
  ASSERT_EQ(RunProcess({"mknod", "-m", "666", (made / "char").string(), "c", "1", "3"}).exitCode, 0);
  ASSERT_EQ(RunProcess({"mknod", "-m", "666", (made / "block").string(), "b", "7", "0"}).exitCode, 0);
  ASSERT_EQ(RunProcess({"mkfifo", (made / "fifo").string()}).exitCode, 0);
  fs::permissions(made / "open", fs::perms::all);
  ASSERT_EQ(::chmod((made / "suid").c_str(), 04755), 0);
  const std::string handMade = "2020.03.03-e2e.tar.gz";
  const ProcessResult tar = RunProcess({"tar", "-czf", servers.Uploaded(handMade).string(), "--transform",
                                        "s,^\\./mark$,./.kvd-restore-unfinished,", "-C", made.string(), "."});
  ASSERT_EQ(tar.exitCode, 0) << tar.err;
  WriteFile(servers.Uploaded(handMade + ".md5"), Lower(Md5Hex(servers.Uploaded(handMade))) + "  " + handMade + "\n");

  const fs::path to = kvd.folder().parent_path() / "restored";
  const ProcessResult r = Kvd({"--restore", handMade, "--to", to.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* named : {"char is a character device", "block is a block device", "fifo is a FIFO",
                            "suid is restored without the setuid", "open is made as a folder with the usual mode",
                            ".kvd-restore-unfinished has the name of kvd's mark"}) {
    EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
  }
  for (const char* absent : {"char", "block", "fifo", ".kvd-restore-unfinished"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / absent))) << absent;
  }
  EXPECT_EQ(ReadFile(to / "keep.txt"), "keep");
  EXPECT_EQ(ReadFile(to / "open" / "in.txt"), "in");
  EXPECT_EQ(fs::read_symlink(to / "link"), "keep.txt");
  constexpr fs::perms kWithheld = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit |
                                  fs::perms::group_write | fs::perms::others_write;
  for (const char* kept : {"", "open", "suid", "keep.txt"}) {
    EXPECT_EQ(fs::status(to / kept).permissions() & kWithheld, fs::perms::none) << kept;
  }
  EXPECT_EQ(fs::status(to / "suid").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(to).permissions(), fs::perms::owner_all) << "kvd makes the folder for its user alone";
  EXPECT_EQ(Strays(), std::set<std::string>{});
}


// A file by the digest file's name far too large to be one is a problem of
// the digest, named as such: --restore refuses it like a digest that
// differs, and --force passes it like one.
TEST_F(RoundTrip, AnOversizedDigestFileIsADigestProblemThatForcePasses) {
  const std::string name = Backup();
  ASSERT_FALSE(name.empty());
  WriteFile(servers.Uploaded(name + ".md5"), std::string(65 * 1024, '0') + "  " + name + "\n");
  const std::string problem =
      "the digest file " + name + ".md5 on the server is too large (over 64 KiB): it is no digest file";
  const ProcessResult verified = Kvd({"--verify", name});
  EXPECT_EQ(verified.exitCode, 1);
  EXPECT_EQ(verified.out, name + ": PROBLEM: " + problem + "\n") << verified.err;

  const fs::path to = kvd.folder().parent_path() / "restored";
  const ProcessResult refused = Kvd({"--restore", name, "--to", to.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "kvd: " + name + ": " + problem + "; nothing restored (--force restores it all the same)\n");
  EXPECT_FALSE(fs::exists(to));
  const ProcessResult forced = Kvd({"--restore", name, "--to", to.string(), "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(forced.err.find(name + ": " + problem + "; restored all the same (--force)"), std::string::npos)
      << forced.err;
  EXPECT_TRUE(fs::exists(to / fs::path(data).relative_path() / "new file.txt"));
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

// What a killed --verify, --restore or --check left (the fetch's script with
// the password, the private folder with what it fetched) goes at the start
// of each of them, as at a run's, however its number reads: a container's
// first process is number 1, which always runs, and the next one is 1 again.
TEST_F(RoundTrip, EachCommandRemovesWhatAKilledOneLeft) {
  const std::string name = Backup();
  ASSERT_FALSE(name.empty());
  const std::vector<std::string> asFirstProcess{"unshare", "--pid", "--fork"};
  std::vector<std::string> probe = asFirstProcess;
  probe.push_back("true");
  const bool canRunFirst = IsRoot() && OnPath("unshare") && RunProcess(probe).exitCode == 0;
  const std::vector<std::vector<std::string>> commands{
      {"--verify"}, {"--restore", name, "--to", (kvd.folder().parent_path() / "restored").string()}, {"--check"}};
  for (const bool first : {false, true}) {
    if (first && !canRunFirst) continue;
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + (first ? " as the first process" : ""));
      fs::remove_all(kvd.folder().parent_path() / "restored");
      WriteFile(kvd / "commandlist-fetch-1.txt", "user backup s3cret\n");
      fs::create_directory(kvd / "kvd-verify-1");
      WriteFile(kvd / "kvd-verify-1" / name, "fetched");
      const ProcessResult r =
          kvd.Run({}, first ? asFirstProcess : std::vector<std::string>{}, args);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(Strays(), std::set<std::string>{});
    }
  }
}

// A program folder whose disk fills while the ftp client writes the fetched
// archive: the problem is the full disk, not the server's 426 that follows.
TEST_F(RoundTrip, AFetchThatFillsTheDiskSaysSo) {
  if (!IsRoot() || !OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  if (RunProcess({"unshare", "--mount", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  WriteIni();
  const std::string big = "2020.01.01-e2e.tar.gz";
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
  WriteFile(servers.Uploaded(big), bytes);
  WriteFile(servers.Uploaded(big + ".md5"), Lower(Md5Hex(servers.Uploaded(big))) + "  " + big + "\n");
  // The program folder on a file system of its own with 1 MiB to spare.
  TempDir saved;
  for (const char* file : {"kvd", "kvd.ini"}) fs::copy_file(kvd / file, saved / file);
  const std::uintmax_t room = fs::file_size(kvd / "kvd") / 1024 + 1024 + 64;
  const ProcessResult r =
      kvd.Run({}, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "k=$1 && shift && d=$(dirname \"$k\") && mount -t tmpfs -o size=" + std::to_string(room) +
                       "k tmpfs \"$d\" && cp -p \"$0\"/kvd \"$0\"/kvd.ini \"$d\"/ && exec \"$k\" \"$@\"",
                   saved.str()},
              {"--verify", big});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(std::regex_replace(big, std::regex(R"(\.)"), R"(\.)") +
                                                 ": PROBLEM: cannot be fetched: the disk is full while fetching " +
                                                 std::regex_replace(big, std::regex(R"(\.)"), R"(\.)") +
                                                 R"( into kvd-verify-\d+ \(.*\)\n)")))
      << r.out << r.err;
}

// --verify and --restore read kvd.ini through the run's door: a file others
// may change and a value that would break the client's script are refused
// before anything is fetched, the value never shown.
TEST_F(RoundTrip, VerifyAndRestoreReadTheConfigurationThroughTheRunsDoor) {
  const fs::path to = kvd.folder().parent_path() / "restored";
  const std::vector<std::vector<std::string>> commands{{"--verify"},
                                                       {"--restore", "2026.01.01-e2e.tar.gz", "--to", to.string()}};
  WriteIni();
  fs::permissions(kvd / "kvd.ini", fs::perms::others_write, fs::perm_options::add);
  for (const auto& args : commands) {
    const ProcessResult r = Kvd(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("may be changed by group or others"), std::string::npos) << r.err;
  }
  fs::permissions(kvd / "kvd.ini", fs::perms::others_write, fs::perm_options::remove);
  kvd.WriteIni("[settings]\nname=e2e\n[ftp]\nserver=127.0.0.1 " + servers.ftpPort +
               "\nuser=backup\npassword=hunter2\x01s3cret\nfolder=kvd\n");
  for (const auto& args : commands) {
    const ProcessResult r = Kvd(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("[ftp] password must not hold control characters"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

// A server that answers a fetch with other bytes than it stored
// (tests/upload/scripted_ftp_server.py): the night's check fails the run,
// and nothing old goes.
TEST_F(RoundTrip, VerifyYesFailsARunWhoseCopyDoesNotComeBack) {
  TempDir dir;
  // kvd.ini names the remote folder kvd, so it must be there in the login folder.
  fs::create_directories(dir / "home" / "kvd");
  BackgroundProcess server({kPython, ScriptPath("upload/scripted_ftp_server.py"), (dir / "home").string(),
                            (dir / "port").string(), (dir / "commands.log").string(), "otherbytes"},
                           {}, (dir / "out").string());
  const std::string port = WaitForFile(dir / "port", 20s);
  ASSERT_FALSE(port.empty()) << ReadFile(dir / "out");
  fs::create_directories(kvd / "archive");
  const fs::path old = kvd / "archive" / "2020.01.01-e2e.tar.gz";
  WriteFile(old, "an old archive that keep=1 would remove");
  // keep=1 makes the old archive due for removal as soon as a run succeeds. Only FTP goes to the
  // scripted server; mail still goes to the fixture's own.
  WriteIni("verify=yes\nkeep=1\n", "127.0.0.1 " + port);
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string log = kvd.Log();
  // The error follows the verifying line at once, and only the summary stands between it and the
  // end of the block.
  EXPECT_TRUE(std::regex_search(log, std::regex("\nDone sending archive\nVerifying archive on the server\n"
                                                "Error: Verification failed: \\d{4}\\.\\d\\d\\.\\d\\d-e2e\\.tar\\.gz: "
                                                "digest differs: [0-9a-f]{32} arrived[^\n]*\nSummary: [^\n]*\n--- End of log")))
      << log;
  const std::vector<std::string> mails = servers.Mails();
  // back() on an empty vector is undefined, so the test stops here if no mail came.
  ASSERT_FALSE(mails.empty());
  EXPECT_NE(mails.back().find("Backup failed: e2e"), std::string::npos);
  EXPECT_NE(mails.back().find("Verification failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(old)) << "retention ran after a failed verification";
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

TEST_F(RoundTrip, VerifyYesOnAGoodServerLogsItsTwoLines) {
  fs::create_directories(kvd / "archive");
  WriteIni("verify=yes\n");
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err << kvd.Log();
  // The lines are searched for as one text, so nothing may be logged between the upload and the
  // end of the check.
  EXPECT_NE(kvd.Log().find("\nDone sending archive\nVerifying archive on the server\nDone verifying archive\n"),
            std::string::npos)
      << kvd.Log();
  EXPECT_EQ(Strays(), std::set<std::string>{});
}

}  // namespace
}  // namespace kvd::test
