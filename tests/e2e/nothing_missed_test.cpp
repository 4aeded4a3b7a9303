// Whole runs that must miss nothing without a word: files tar could not
// read, an archiver that hangs, a log write refused half-way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/kvd_runner.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built program end to end against loopback servers and checks that whatever goes wrong
// shows up in the log, on standard error or in the exit code. The fixture lays out a data tree,
// keeps the set of paths a run should archive, and writes the ini. A test then adds one
// disturbance, such as a fault shim, a stub tool, a wrong password or changed dates, starts the
// program and compares log, archive members and uploads with that set. WriteIni has to come before
// a run, and Archive and LogLines read what the run left behind.
class NothingMissed : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kvd.folder().parent_path() / "data";
    selected = WriteRunData(data, "b.bin");
  }

  // ftp: the [ftp] section's lines; empty: the loopback server's, all well.
  void WriteIni(const std::string& extra = "", const std::string& ftp = "", int days = 3) {
    // The extra text lands at the end of [settings], since [ftp] starts right after it. A
    // non-empty ftp replaces the whole body of its section, password included. Both must end in a
    // newline, or the next section header would be glued to their last line.
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=" + std::to_string(days) + "\n" + extra +
                 "[ftp]\n" +
                 (ftp.empty() ? "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n"
                              : ftp) +
                 "[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort +
                 "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  // The newest archive in archive/.
  fs::path Archive() const {
    // Paths in one folder compare by file name, so with names that begin with the date the
    // greatest is the newest. Without any archive the result is an empty path.
    fs::path newest;
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      if (e.path().string().ends_with(".tar.gz") && e.path() > newest) newest = e.path();
    }
    return newest;
  }

  // Reads the log afresh on each call. Blank lines are kept as empty strings, and the final line
  // end adds no extra entry.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(kvd.Log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
  std::set<std::string> selected;
};

TEST_F(NothingMissed, AGoodNightPrintsNothing) {
  WriteIni();
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // tar's "Removing leading `/' from member names" included: cron would mail it.
  EXPECT_EQ(r.err, "");
  // Searches for the bare word, so a warning of any kind fails the test, wherever it stands in the
  // log.
  EXPECT_EQ(kvd.Log().find("Warning"), std::string::npos) << kvd.Log();
}

TEST_F(NothingMissed, AListedFileTarCannotReadIsAWarningNamingItAndTheRestIsArchived) {
  const fs::path broken = data / "sub dir" / "failing disk.bin";
  WriteFile(broken, std::string(3000, 'x'));
  // The number of bytes is left open because it is tar's own read size, not something the program
  // decides.
  const std::string reasonEio = R"(\(Read error at byte 0, while reading \d+ bytes: Input/output error\))";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    // Goes into the expected line unescaped, so parentheses and dots in it must be escaped by
    // hand. The warning text before it is plain and is escaped when the expression is built.
    std::string reason;  // a pattern
  };
  std::vector<Case> cases = {
      {"EIO on read", {{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TAR_EIO", "failing disk.bin"}}, reasonEio},
      {"EACCES on open", {{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TAR_DENY", "failing disk.bin"}},
       R"(\(Cannot open: Permission denied\))"},
  };
  for (const Case& c : cases) {
    WriteIni();
    // Each case starts with no log, so the lines of the first case cannot satisfy the search of
    // the second.
    fs::remove(kvd / "log" / "kvd.log");
    const ProcessResult r = kvd.Run(c.env);
    ASSERT_EQ(r.exitCode, 0) << c.what << r.err;
    const std::string warning = "File not archived whole, the archiver could not read it: " + broken.string() + " ";
    const std::string log = kvd.Log();
    // The replacement puts a backslash before each dot and parenthesis: "failing disk.bin" becomes
    // "failing disk\.bin". Only these three characters are escaped, so a path holding another
    // special character would need a wider set. The warning has to stand between the start and end
    // lines of archiving, with nothing else there.
    EXPECT_TRUE(std::regex_search(log, std::regex("\nArchiving files\\.\nWarning: " +
                                                  std::regex_replace(warning, std::regex(R"([.()])"), R"(\$&)") +
                                                  c.reason + "\nDone archiving files\\.\n")))
        << c.what << "\n" << log;
    EXPECT_NE(log.find(", 1 warning(s), complete\n"), std::string::npos) << "counted in the figures\n" << log;
    // The only thing on standard error is that warning.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("kvd: warning: [^\n]*failing disk\\.bin[^\n]*\n"))) << r.err;
    std::set<std::string> members = ArchiveMembers(Archive());
    members.erase(broken.string());  // EIO: tar may keep a member of zeros
    // Equality rather than inclusion: every other selected file must be there, and nothing beyond
    // them.
    EXPECT_EQ(members, selected) << c.what;
  }
}

TEST_F(NothingMissed, AnUnreadableFileOfModeZeroIsAWarning) {
  // Root reads a file of mode 000: as root (CI), the run is made by nobody,
  // who owns the program's folder and may read the data but not the file.
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Others get only the right to pass through the parent folder. Without it the unprivileged
    // user could not reach the program or the data beneath.
    fs::permissions(kvd.folder().parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(kvd.folder())) {
      // lchown changes a symbolic link itself and not the file it points to, which may lie outside
      // the install.
      ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    // The recursive walk visits what is in the folder but not the folder itself, which the run
    // needs to own to create entries in it.
    ASSERT_EQ(chown(kvd.folder().c_str(), 65534, 65534), 0);
  }
  const fs::path locked = data / "locked.txt";
  WriteFile(locked, "private");
  // Listed, then locked: the list holds it, tar cannot open it.
  fs::permissions(locked, fs::perms::none);
  WriteIni();
  if (geteuid() == 0) {
    // The ini is written by root after the walk above, so it is handed over separately.
    ASSERT_EQ(chown((kvd / "kvd.ini").c_str(), 65534, 65534), 0);
  }
  const ProcessResult r = kvd.Run({}, asUser);
  // Given back before the first assertion, because a failing ASSERT leaves the test at once.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(kvd.Log().find("Warning: File not archived whole, the archiver could not read it: " + locked.string() +
                           " (Cannot open: Permission denied)"),
            std::string::npos)
      << kvd.Log();
  // The locked file was added after the set was made, so equality also shows that it is not in the
  // archive.
  EXPECT_EQ(ArchiveMembers(Archive()), selected);
}

TEST_F(NothingMissed, AnArchiverThatHangsIsStoppedOnceTheArchiveStopsGrowing) {
  // pigz after clone() failed: it reads nothing and never ends.
  TempDir bin;
  // exec turns the shell into the sleep, so one process is left to stop. Its unusual argument lets
  // pgrep find this sleep later and no other.
  WriteFile(bin / "pigz", "#!/bin/sh\nexec sleep 271828\n");
  fs::permissions(bin / "pigz", fs::perms::owner_all);
  WriteIni("compressor=pigz\narchive_timeout=5\n");
  // The stub's folder comes first, so a lookup of pigz finds it before an installed one. The rest
  // of the path stays, since tar and other tools are still needed.
  const std::string path = bin.str() + ":" + std::getenv("PATH");
  BackgroundProcess run({(kvd / "kvd").string()}, {{"LC_ALL", "C"}, {"PATH", path}},
                        (kvd.folder().parent_path() / "kvd.out").string());
  auto start = std::chrono::steady_clock::now();
  // Polls until archiving has begun. If the line never comes, the loop gives up after 60 s and the
  // checks below report it.
  while (kvd.Log().find("Archiving files.") == std::string::npos && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(20ms);
  }
  // The clock starts again here so that startup and listing do not count. With archive_timeout=5
  // the run has 5 s until the bound and 2 s to stop its tools and end, hence 7 s below.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Wait(60s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s) << "the bound and 2 s";
  const std::string log = kvd.Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("\nArchiving files\\.\nError: Archiving failed: the archive did not "
                                                "grow for 5 s\nSummary: [^\n]*, failed\n--- End of log")))
      << log;
  // pgrep exits with 1 when no process matches; -f compares the whole command line, not just the
  // program's name.
  EXPECT_EQ(RunProcess({"pgrep", "-f", "sleep 271828"}).exitCode, 1) << "no tool left running";
  // An empty path and an empty upload folder both count as nothing sent.
  EXPECT_TRUE(servers.Uploaded("").empty() || fs::is_empty(servers.Uploaded(""))) << "nothing uploaded";
}

TEST_F(NothingMissed, ALogWriteRefusedHalfWayLeavesNoTornLine) {
  WriteIni();
  // A block of an earlier run cut off by a power cut, without its line end.
  fs::create_directories(kvd / "log");
  WriteFile(kvd / "log" / "kvd.log", "--- Start of log, system time: 01/01/26 ---\nCreating folder str");
  // The shim refuses a write to the log part of the way through, so the run has to report a
  // failure of the very file it reports to.
  const ProcessResult r =
      kvd.Run({{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TORN_WRITE", "kvd.log"}, {"KVD_SHIM_TORN_AT", "2"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("kvd: .*Disk full"))) << r.err;
  const std::vector<std::string> lines = LogLines();
  // The lines read by index below are the old block's start (0), its cut text (1) and the new
  // block's start (2); at least one more must follow.
  ASSERT_GE(lines.size(), 4u) << kvd.Log();
  EXPECT_EQ(lines[1], "Creating folder str");
  EXPECT_TRUE(lines[2].starts_with("--- Start of log, system time: ")) << kvd.Log();
  // The torn line stands alone; the error and the end line are whole.
  const std::string log = kvd.Log();
  // The first [^\n]* stands for whatever was left of the torn line. The error must begin on a line
  // of its own after it, and the block must end with its closing line and a blank one.
  EXPECT_TRUE(std::regex_search(log, std::regex("\n[^\n]*\nError: [^\n]*Disk full[^\n]*\nSummary: [^\n]*, "
                                                "failed\n--- End of log, system time: [^\n]* ---\n\n$")))
      << log;
  // Had the error been appended to the torn text, "Error:" would turn up in the middle of a line,
  // and this catches it in any line of the log.
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.find("Error:") != std::string::npos && !line.starts_with("Error:")) << line;
  }
}

// Days ago, as a file time.
fs::file_time_type DaysAgo(int days) { return fs::file_time_type::clock::now() - std::chrono::hours(24 * days); }

// A file written with its folders and dated days ago.
void WriteOldFile(const fs::path& path, const std::string& content, int days) {
  fs::create_directories(path.parent_path());
  WriteFile(path, content);
  // The date is set last, because writing the content would move it to now.
  fs::last_write_time(path, DaysAgo(days));
}

TEST_F(NothingMissed, AFileNewToTheTreeSinceTheLastProvenCopyIsArchivedWhateverItsDates) {
  TempDir elsewhere;
  struct Row {
    const char* what;
    // Applied between the two runs. An ASSERT that fails inside returns only from the lambda, so
    // the rest of the row still runs.
    std::function<void(const fs::path& tree)> change;
    std::string arrived;  // below the tree
  };
  const std::vector<Row> rows = {
      {"cp -p of a month-old file",
       [&](const fs::path& tree) {
         // cp -p keeps the modification time, so the copy is 30 days old on arrival, far beyond
         // the 3 days of the ini.
         WriteOldFile(elsewhere / "report.pdf", "report", 30);
         ASSERT_EQ(RunProcess({"cp", "-p", (elsewhere / "report.pdf").string(), tree.string()}).exitCode, 0);
       },
       "report.pdf"},
      {"mv of a folder of old files",
       [&](const fs::path& tree) {
         // "sub dir" already exists in the tree, so mv puts the folder inside it instead of
         // renaming it to that name.
         WriteOldFile(elsewhere / "project" / "plan.txt", "plan", 200);
         ASSERT_EQ(RunProcess({"mv", (elsewhere / "project").string(), (tree / "sub dir").string()}).exitCode, 0);
       },
       "sub dir/project/plan.txt"},
      {"a file unpacked from a tar with its dates",
       [&](const fs::path& tree) {
         // The -C options make the member a bare "mail.mbox", so it unpacks straight into the
         // tree, and tar restores its date of 90 days ago.
         WriteOldFile(elsewhere / "unpack" / "mail.mbox", "mail", 90);
         ASSERT_EQ(RunProcess({"tar", "-cf", (elsewhere / "m.tar").string(), "-C", (elsewhere / "unpack").string(),
                               "mail.mbox"})
                       .exitCode,
                   0);
         ASSERT_EQ(RunProcess({"tar", "-xf", (elsewhere / "m.tar").string(), "-C", tree.string()}).exitCode, 0);
       },
       "mail.mbox"},
      {"a month-old file renamed",
       [&](const fs::path& tree) { fs::rename(tree / "old.txt", tree / "old, renamed.txt"); }, "old, renamed.txt"},
  };
  int n = 0;
  for (const Row& row : rows) {
    // A name and a tree per row give it an archive and a record of its own (row1, row2 and so on),
    // so one row's first run knows nothing of the row before.
    const std::string name = "row" + std::to_string(++n);
    const fs::path tree = data.parent_path() / name;
    WriteRunData(tree, "b.bin");
    kvd.WriteIni("[settings]\nname=" + name + "\nfolder=" + tree.string() + "\ndays=3\n[ftp]\nserver=127.0.0.1 " +
                 servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\n");
    const ProcessResult first = kvd.Run();
    ASSERT_EQ(first.exitCode, 0) << row.what << first.err;
    // The first run must leave this record, since the second can only tell new files from old ones
    // by it.
    EXPECT_TRUE(fs::exists(kvd / "archive" / (name + ".proven"))) << row.what;
    row.change(tree);
    const ProcessResult second = kvd.Run();
    ASSERT_EQ(second.exitCode, 0) << row.what << second.err;
    fs::path archive;
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      if (e.path().filename().string().ends_with("-" + name + ".tar.gz")) archive = e.path();
    }
    const std::set<std::string> members = ArchiveMembers(archive);
    EXPECT_TRUE(members.count((tree / row.arrived).string())) << row.what;
    // Seen old at the first run: the dates decide, as ever.
    EXPECT_FALSE(members.count((tree / "old.txt").string())) << row.what;
    // Byte for byte, so the upload on the server is the archive whose members were just checked.
    EXPECT_EQ(ReadFile(servers.Uploaded(archive.filename().string())), ReadFile(archive)) << row.what;
  }
}

// The record's day of the last proven copy (a DayNumber at byte 16).
std::int64_t RecordDay(const fs::path& record) {
  const std::string bytes = ReadFile(record);
  std::int64_t day = 0;
  // Eight bytes from offset 16 need a record of at least 24; a shorter one gives 0. Copying avoids
  // a misaligned read.
  if (bytes.size() >= 24) std::memcpy(&day, bytes.data() + 16, 8);
  return day;
}

TEST_F(NothingMissed, AfterFailedNightsTheCutoffReachesBackToTheLastProvenCopy) {
  ASSERT_TRUE(OnPath("faketime")) << "scripts/setup.sh installs faketime";
  WriteIni();
  const fs::path record = kvd / "archive" / "e2e.proven";
  // The last proven copy, ten days ago; nothing since.
  // Both there then (in that run's future and past), so only the cutoff
  // decides tonight, not their being new.
  const fs::path nineDays = data / "changed nine days ago.txt";
  // One day after the faked run of ten days ago, so changed since the proven copy. The file below,
  // at eleven days, is one day before it.
  WriteOldFile(nineDays, "x", 9);
  const fs::path tenDays = data / "changed eleven days ago.txt";
  WriteOldFile(tenDays, "x", 11);
  const ProcessResult proven = kvd.Run({}, {"faketime", "-f", "-10d"});
  ASSERT_EQ(proven.exitCode, 0) << proven.err;
  const std::int64_t provenDay = RecordDay(record);
  // Zero is also what RecordDay gives for a short record, so it would make the comparisons below
  // meaningless.
  ASSERT_NE(provenDay, 0);

  // A night whose upload fails: the record does not move.
  WriteIni("", "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\n", 7);
  EXPECT_EQ(kvd.Run().exitCode, 1);
  EXPECT_EQ(RecordDay(record), provenDay);

  // With days=7 alone the file of nine days ago would be too old. Only a cutoff moved back to the
  // proven copy of ten days ago takes it in, and the one of eleven days still stays out.
  WriteIni("", "", 7);
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = kvd.Log();
  const std::regex catchingUp("\nCatching up since \\d{4}\\.\\d\\d\\.\\d\\d, the day of the last proven copy\\.\n"
                              "Creating list of files to be archived\\.\n");
  EXPECT_TRUE(std::regex_search(log, catchingUp)) << log;
  std::set<std::string> members = ArchiveMembers(Archive());
  EXPECT_TRUE(members.count(nineDays.string())) << "changed after the last proven copy";
  EXPECT_FALSE(members.count(tenDays.string())) << "changed before it, and seen then";
  EXPECT_FALSE(members.count((data / "old.txt").string()));
  // The day must have moved forward, so the next night no longer has to catch up.
  EXPECT_GT(RecordDay(record), provenDay) << "proven tonight";
}

TEST_F(NothingMissed, ExcludedFoldersAreNeitherWalkedNorCountedAndABadPatternStopsTheRun) {
  // A folder that fails when read: behind an exclusion it is never opened.
  fs::create_directories(data / "cache");
  // Twenty files that would change the counts in the log if the folder were walked.
  for (int i = 0; i < 20; ++i) WriteFile(data / "cache" / ("c" + std::to_string(i)), "x");
  WriteFile(data / "sub dir" / "scratch.tmp", "x");
  WriteIni("exclude=cache/; *.tmp\n");
  const ProcessResult r = kvd.Run({{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_CUT_DIR", "cache"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // regex_match covers the whole log, so an extra line, such as a warning about the failing
  // folder, fails it as surely as a wrong count.
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Creating folder structure map.",
                                          "Done. Folder structure map contains 2 item(s).",
                                          "Creating list of files to be archived.", "Done. List contains 3 item(s)",
                                          "Archiving files.", "Done archiving files.",
                                          "Sending archive to 127.0.0.1 " + servers.ftpPort,
                                          "Done sending archive", AnySummary("complete")}))))
      << kvd.Log();
  EXPECT_EQ(ArchiveMembers(Archive()), selected);

  const ProcessResult check = kvd.Run({}, {}, {"--check"});
  EXPECT_NE(check.out.find("exclude cache/; *.tmp: OK"), std::string::npos) << check.out;
  EXPECT_EQ(check.exitCode, 0) << check.out;

  // Patterns that cannot leave out what they seem to are notes: the check holds.
  WriteIni("exclude=cache/; ../x; " + (data / "sub dir").string() + "\n");
  const ProcessResult doubts = kvd.Run({}, {}, {"--check"});
  EXPECT_EQ(doubts.exitCode, 0) << doubts.out;
  EXPECT_NE(doubts.out.find("\nexclude \"../x\": note: can never match: it is matched against paths below the "
                            "backup folder, which hold no \".\" or \"..\"\n"),
            std::string::npos)
      << doubts.out;
  // The data folder is repeated on purpose. A pattern with a leading slash is anchored at the
  // backup folder, so for /t/data the pattern "/t/data/sub dir" means "/t/data/t/data/sub dir".
  EXPECT_NE(doubts.out.find("\nexclude \"" + (data / "sub dir").string() +
                            "\": note: is matched below the backup folder, so it leaves out \"" + data.string() +
                            data.string() + "/sub dir\" and not \"" + data.string() +
                            "/sub dir\"; write \"/sub dir\" for that\n"),
            std::string::npos)
      << doubts.out;

  // The bad pattern comes second, so a valid one before it does not hide it.
  WriteIni("exclude=*.tmp; [abc\n");
  // The block below is matched against the whole log, which must therefore hold this run alone.
  fs::remove(kvd / "log" / "kvd.log");
  const ProcessResult bad = kvd.Run();
  EXPECT_EQ(bad.exitCode, 1);
  const std::string reason = "the exclude pattern \"[abc\" has a \"[\" without its \"]\"";
  EXPECT_NE(bad.err.find(reason), std::string::npos) << bad.err;
  // The error follows directly on reading the configuration: no folder is mapped and nothing is
  // archived.
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Error: " + reason, AnySummary("failed")}))))
      << kvd.Log();
  const ProcessResult badCheck = kvd.Run({}, {}, {"--check"});
  EXPECT_NE(badCheck.out.find("exclude: " + reason), std::string::npos) << badCheck.out;
}

}  // namespace
}  // namespace kvd::test
