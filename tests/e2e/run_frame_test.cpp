#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>

#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

TEST(Frame, WithoutConfigurationWritesOneBlockAndExitsZero) {
  KvdInstall kvd;
  const ProcessResult first = kvd.Run();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(kvd / "archive"));
  // An exact comparison with mode 0700, so any bit for group or others fails it.
  EXPECT_EQ(std::filesystem::status(kvd / "archive").permissions(), std::filesystem::perms::owner_all)
      << "the archive folder is its owner's alone";
  EXPECT_TRUE(std::filesystem::is_directory(kvd / "log"));
  const std::string block = BlockPattern({"Configuration file not found."});
  const std::string log1 = kvd.Log();
  EXPECT_TRUE(std::regex_match(log1, std::regex(block))) << log1;

  const ProcessResult second = kvd.Run();
  EXPECT_EQ(second.exitCode, 0);
  const std::string log2 = kvd.Log();
  // The second run must append: the old text is checked as a prefix, and only the rest is matched
  // as a new block.
  EXPECT_EQ(log2.substr(0, log1.size()), log1) << "the first block stays byte for byte";
  EXPECT_TRUE(std::regex_match(log2.substr(log1.size()), std::regex(block))) << log2;
}

TEST(Frame, LogThatCannotBeOpenedIsReportedByNameAndNothingWritten) {
  const struct {
    const char* what;
    bool heldByAnotherRun;
    const char* report;  // before the log's quoted path
  } cases[] = {{"log folder not creatable", false, "kvd: Invalid filename: "},
               {"log held by another run", true, "kvd: I/O error 32: another kvd run holds "}};
  for (const auto& c : cases) {
    KvdInstall kvd;
    // Declared after kvd, so it is destroyed first and the lock is released before the install's
    // folder goes.
    std::unique_ptr<WriteLock> lock;
    if (!c.heldByAnotherRun) {
      // A plain file under the folder's name makes creating the folder fail, even for root, whom
      // permission bits would not stop.
      WriteFile(kvd / "log", "not a folder");  // where the log folder should be
    } else {
      std::filesystem::create_directory(kvd / "log");
      WriteFile(kvd / "log" / "kvd.log", "earlier\n");
      lock = std::make_unique<WriteLock>((kvd / "log" / "kvd.log").string());
    }
    const ProcessResult r = kvd.Run();
    EXPECT_EQ(r.exitCode, 1) << c.what;
    // The whole of standard error is compared, so a second message would fail too. The inner
    // parentheses make a std::string first; two character pointers could not be added.
    EXPECT_EQ(r.err, c.report + ("\"" + (kvd / "log" / "kvd.log").string() + "\"\n")) << c.what;
    if (lock) {
      // The refused run must neither append to nor truncate the log that the other run holds.
      EXPECT_EQ(ReadFile(kvd / "log" / "kvd.log"), "earlier\n") << c.what;
    } else {
      EXPECT_EQ(ReadFile(kvd / "log"), "not a folder") << c.what;
    }
  }
}

TEST(Frame, ConfigurationThatExistsButCannotBeReadStopsTheRun) {
  const struct {
    const char* what;
  } cases[] = {{"unreadable file"}};
  for (const auto& c : cases) {
    KvdInstall kvd;
    // Stays empty for an ordinary user, whom mode 0 already keeps out; only root needs the switch
    // to another user.
    std::vector<std::string> prefix;
    {
      kvd.WriteIni("[settings]\nname=x\n");
      std::filesystem::permissions(kvd / "kvd.ini", std::filesystem::perms::none);
      if (IsRoot()) {
        // Root reads everything: run as nobody, in a home nobody may write to.
        if (!OnPath("setpriv")) GTEST_SKIP() << "setpriv missing";
        // The switched user must be able to reach the install and create the log folder in it, or
        // the run would stop at the log instead of at kvd.ini.
        std::filesystem::permissions(kvd.folder().parent_path(), std::filesystem::perms::all);
        std::filesystem::permissions(kvd.folder(), std::filesystem::perms::all);
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
    }
    const ProcessResult r = kvd.Run({}, prefix);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, "kvd: Cannot open file " + (kvd / "kvd.ini").string() + ".\n") << c.what;
    // The log is opened before the configuration is read, so this failure can still be recorded
    // there.
    EXPECT_TRUE(std::regex_match(
        kvd.Log(), std::regex(BlockPattern({"Configuration file found.",
                                            "Error: Cannot open file " + (kvd / "kvd.ini").string()}))))
        << c.what << "\n" << kvd.Log();
  }
}

// What kvd.ini must be before a word of it is read: a regular file of at
// most 1 MiB that only its owner, root or the user running kvd, may change.
// Anything else is refused at once, the reason on standard error and in
// the log, and nothing is archived; lines that are no key=value line are
// warnings named by number, and a file of nothing else is refused too.
TEST(Frame, TheConfigurationFileIsGuardedAtTheDoor) {
  namespace fs = std::filesystem;
  if (!IsRoot()) GTEST_SKIP() << "a file of another user needs root";
  struct Case {
    const char* what;
    // Creates kvd.ini at the given path in the state under test.
    std::function<void(const fs::path&)> make;
    std::string reason;  // after "The configuration file PATH "; empty: the run goes on
    std::vector<std::string> warnings = {};
  };
  // Three lines without a section or an equals sign. The second looks like a mistyped password, so
  // that the checks can tell whether a rejected line's text is repeated anywhere.
  const std::string garbage = "this is no ini file\npassword hunter2\n\x01\x02\x03\n";
  const Case cases[] = {
      {"a link to /dev/zero", [](const fs::path& ini) { fs::create_symlink("/dev/zero", ini); },
       "is a device, not a regular file"},
      {"a FIFO", [](const fs::path& ini) { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); },
       "is a FIFO, not a regular file"},
      {"a folder", [](const fs::path& ini) { fs::create_directory(ini); }, "is a folder, not a file"},
      {"2 MiB", [](const fs::path& ini) { WriteFile(ini, "[settings]\n" + std::string(2 << 20, ';')); },
       "is larger than 1 MiB"},
      {"mode 0666",
       [](const fs::path& ini) {
         WriteFile(ini, "[settings]\nname=x\n");
         // Set explicitly, because the umask would normally strip write permission from a newly
         // created file.
         fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
       },
       "may be changed by group or others; make it the owner's alone: chmod 600 PATH"},
      {"another user's",
       [](const fs::path& ini) {
         WriteFile(ini, "[settings]\nname=x\n");
         ASSERT_EQ(chown(ini.c_str(), 65534, 65534), 0);
       },
       "belongs to user 65534, who is neither root nor the user running kvd (0): chown 0 PATH"},
      {"all garbage", [&](const fs::path& ini) { WriteFile(ini, garbage); },
       "holds no section and no key=value line: not one of its lines is understood",
       {"line 1 of the configuration file (before the first section) is no key=value line and is ignored",
        "line 2 of the configuration file (before the first section) is no key=value line and is ignored",
        "line 3 of the configuration file (before the first section) is no key=value line and is ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvdInstall kvd;
    const fs::path ini = kvd / "kvd.ini";
    c.make(ini);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = kvd.Run();
    // Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends, so a
    // check that began by reading would show up here as a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no wait on the file";
    std::string message = "The configuration file " + ini.string() + " " + c.reason;
    // The advice at the end of some reasons names the file again; PATH, 4 characters long, stands
    // for it in the table.
    if (const std::size_t at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, ini.string());
    EXPECT_EQ(r.exitCode, 1);
    // Standard error ends the message with a full stop, while the log's error line has none.
    EXPECT_NE(r.err.find("kvd: " + message + ".\n"), std::string::npos) << r.err;
    std::vector<std::string> lines{"Configuration file found."};
    for (const std::string& w : c.warnings) lines.push_back("Warning: " + w);
    lines.push_back("Error: " + message);
    EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern(lines)))) << kvd.Log();
    // The archive folder may be absent or present but empty; both mean that no archive was made.
    EXPECT_FALSE(fs::exists(kvd / "archive") && !fs::is_empty(kvd / "archive")) << "nothing archived";
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    EXPECT_EQ(kvd.Log().find("hunter2"), std::string::npos);
  }

  // A good file of mode 0600 runs as before, its stray lines only warned about.
  KvdInstall kvd;
  TempDir empty;
  // The stray line is number 4, after the section header, name and folder. The checks below look
  // only at its warning and at the secret, not at how the run ends.
  kvd.WriteIni("[settings]\nname=x\nfolder=" + empty.str() + "\npassword hunter2\n[smtp]\nserver=127.0.0.1\nport=1\n");
  fs::permissions(kvd / "kvd.ini", fs::perms::owner_read | fs::perms::owner_write);
  const ProcessResult r = kvd.Run();
  EXPECT_NE(kvd.Log().find("Configuration file found.\nWarning: line 4 of the configuration file (in [settings]) is "
                           "no key=value line and is ignored\n"),
            std::string::npos)
      << kvd.Log();
  EXPECT_EQ(kvd.Log().find("hunter2"), std::string::npos);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
}

TEST(Frame, WithoutItsOwnPathTheProgramStopsInsteadOfWorkingInTheCurrentDirectory) {
  if (!IsRoot() || !OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  // Even root may be denied a new mount namespace, in a container for instance, so it is tried
  // with a harmless command first.
  if (RunProcess({"unshare", "--mount", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  KvdInstall kvd;
  kvd.WriteIni("[settings]\nname=x\n");
  // Linux tells a program its path through /proc; hide it. (A sanitizer's
  // leak check needs /proc too, and says so on standard error.)
  const ProcessResult r = kvd.Run({{"ASAN_OPTIONS", "detect_leaks=0"}},
                                  {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   "mount -t tmpfs none /proc && exec \"$0\""});
  EXPECT_EQ(r.exitCode, 1);
  // A sanitizer may print ahead of the program, so only the line starting at "kvd: " is compared.
  // With the report at position 0 the newline is at 40, and 40 + 1 - 0 = 41 characters are taken,
  // newline included.
  const std::size_t report = r.err.find("kvd: ");
  ASSERT_NE(report, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(report, r.err.find('\n', report) + 1 - report),
            "kvd: Cannot find the program's own path.\n");
  // The run's current directory is separate from the install, so files made in the wrong place
  // would show up here.
  EXPECT_TRUE(std::filesystem::is_empty(kvd.elsewhere())) << "nothing made in the current directory";
  EXPECT_FALSE(std::filesystem::exists(kvd / "log"));
}

// A program folder kvd may not write in is named as the cause, not as the
// code of the first file that failed ("Invalid filename" for the log folder
// it could not make, "File access denied" for the log or a script): a fresh
// one, one with its log and archive folders, and one whose log folder alone
// takes writes (mounted there), where the run logs why it stopped.
TEST(Frame, AReadOnlyProgramFolderIsReportedAsSuch) {
  if (!IsRoot() || !OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  if (RunProcess({"unshare", "--mount", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  const struct {
    const char* what;
    bool installed;      // log/ and archive/ are there
    bool writableLog;    // log/ is a writable mount of its own
  } cases[] = {{"fresh", false, false}, {"installed", true, false}, {"with a writable log", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvdInstall kvd;
    TempDir empty, log;
    kvd.WriteIni("[settings]\nname=x\nfolder=" + empty.str() + "\n[smtp]\nserver=127.0.0.1\nport=1\n");
    if (c.installed) {
      std::filesystem::create_directory(kvd / "log");
      std::filesystem::create_directory(kvd / "archive");
    }
    std::string mounts = "mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\"";
    if (c.writableLog) mounts += " && mount --bind \"" + log.str() + "\" \"$d/log\"";
    const ProcessResult r = kvd.Run({}, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                         "d=$(dirname \"$0\") && " + mounts + " && exec \"$0\""});
    EXPECT_EQ(r.exitCode, 1);
    const std::string message = "the program folder " + kvd.folder().string() + " is read-only (File access denied)";
    EXPECT_EQ(r.err, "kvd: " + message + "\n");
    if (c.writableLog) {
      EXPECT_TRUE(std::regex_match(ReadFile(log / "kvd.log"),
                                   std::regex(BlockPattern({"Error: " + message}))))
          << ReadFile(log / "kvd.log");
    }
    if (c.installed && !c.writableLog) {
      const ProcessResult check = kvd.Run({}, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                               "d=$(dirname \"$0\") && " + mounts + " && exec \"$0\" --check"});
      EXPECT_EQ(check.exitCode, 1);
      EXPECT_TRUE(check.out.starts_with("program folder " + kvd.folder().string() +
                                        "/: is read-only (File access denied)\n"))
          << check.out;
    }
  }
}

int HourOfStartLine(const std::string& log) {
  std::smatch m;
  // Takes the two digits after the date of the first start line; -1 tells the caller that no time
  // was found.
  if (!std::regex_search(log, m, std::regex(R"(Start of log, system time: \S+ (\d\d):)"))) return -1;
  return std::stoi(m[1]);
}

TEST(Frame, LocalTimeFollowsTZ) {
  // Two runs in zones 14 hours apart; retried once in case an hour turns between them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Separate installs, so each log holds a single start line for HourOfStartLine() to find.
    KvdInstall a, b;
    a.Run({{"TZ", "UTC0"}});
    // POSIX counts offsets west of Greenwich, so XYZ-14 is 14 hours ahead of UTC.
    b.Run({{"TZ", "XYZ-14"}});
    const int ha = HourOfStartLine(a.Log()), hb = HourOfStartLine(b.Log());
    if (ha < 0 || hb < 0) continue;  // a run at exactly midnight shows no time
    // The remainder handles the change of day: 15 in UTC gives 29 % 24 = 5 in the other zone. If
    // the hour turned between the runs the two differ by one more, and the second attempt decides.
    if ((ha + 14) % 24 == hb) return;
  }
  ADD_FAILURE() << "the start lines do not follow TZ";
}

}  // namespace
}  // namespace kvd::test
