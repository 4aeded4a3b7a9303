// kvd --restore without an archive over the system ftp client and
// pyftpdlib: the folder as it was on each kept night, the archives a
// restore cannot use named, and --path in both forms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "e2e/kvd_runner.h"
#include "e2e/night_drill.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Restores the backed-up folder by date, or from one named archive, and compares the files that
// come back with those each night had. The fixture points the program at loopback servers, and the
// drill makes a series of nights whose archives and indexes are uploaded. Tests usually run the
// nights first, then often delete the local archive folder so that the restore must fetch from the
// server. Failed or stopped restores are checked for the marker they must leave in the target
// folder.
class RestoreByDate : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_FAIL returns from SetUp at once, and a fatal failure there keeps the test body from
    // running.
    if (!OnPath("faketime")) GTEST_FAIL() << "scripts/setup.sh installs faketime";
    data = kvd.folder().parent_path() / "data";
    WriteIni();
  }

  // The settings text is placed before [ftp] and must end in a newline. Calling this again
  // replaces the fixture's default ini.
  void WriteIni(const std::string& settings = "compressor=gzip\n") {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\n" + settings +
                 "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n" +
                 "[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort + "\n");
  }

  fs::path To(const std::string& name) const { return kvd.folder().parent_path() / name; }
  // Nights count up from the oldest: the tests take ArchiveOf(2) as the newest archive and
  // ArchiveOf(1) as the second night's.
  std::string ArchiveOf(int n) const { return NightDrill::DateOf(NightDrill::DaysAgo(n)) + "-e2e.tar.gz"; }
  ProcessResult Restore(const std::vector<std::string>& args) const { return kvd.Run({}, {}, args); }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
  // Spells the path out because data is still empty when members are initialised; SetUp fills it
  // later. It must stay below kvd, which it uses.
  NightDrill drill{kvd, kvd.folder().parent_path() / "data"};
};

TEST_F(RestoreByDate, EachNightComesBackExactlyOverFtpForEveryKind) {
  const fs::path key = kvd.folder().parent_path() / "restore.key";
  // The recipients file has to exist before the age run, whose ini names it.
  NightDrill::MakeAgeKey(key, kvd / "recipients.txt");
  struct Kind {
    const char* what;
    const char* settings;
  } kinds[] = {
      {"gzip", "compressor=gzip\n"},
      {"zstd", "compressor=zstd\n"},
      {"age", "compressor=auto\nencrypt_to=recipients.txt\n"},
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // Empties the upload folder but keeps the folder itself. Together with the removal of the
    // local archives, this makes each kind start from its own first night.
    for (const auto& e : fs::directory_iterator(servers.Uploaded(""))) fs::remove_all(e.path());
    fs::remove_all(kvd / "archive");
    WriteIni(kind.settings);
    drill.RunNights();
    std::vector<std::string> extra;
    // Only the encrypted archives need the key to be read back.
    if (std::string(kind.what) == "age") extra = {"--identity", key.string()};
    for (int night = 0; night < NightDrill::kNights; ++night) {
      // n runs on across the kinds, so each restore gets a folder of its own.
      drill.ExpectRestored(night, To("restored " + std::to_string(++n)), extra);
    }
  }
}

TEST_F(RestoreByDate, AMissingOrDamagedArchiveFailsNamedAndLeavesTheFolderMarked) {
  drill.RunNights();
  // The files the newest night takes from an older archive, and that archive.
  const ProcessResult index = RunProcess({"gzip", "-dc", servers.Uploaded(ArchiveOf(2) + ".index.gz").string()});
  ASSERT_EQ(index.exitCode, 0) << index.err;
  std::map<std::string, std::set<std::string>> byHolder;
  // An index line is a date, two numbers and a path. "2026.01.05 12 345 sub dir/a.bin" files "sub
  // dir/a.bin" under the archive 2026.01.05-e2e.tar.gz. The path takes the rest of the line,
  // spaces included.
  const std::regex line(R"((\d{4}\.\d\d\.\d\d) \d+ \d+ ([^\n]*))");
  for (std::sregex_iterator it(index.out.begin(), index.out.end(), line), end; it != end; ++it) {
    byHolder[(*it)[1].str() + "-e2e.tar.gz"].insert((*it)[2].str());
  }
  // The newest night must draw on exactly two archives, so that harming one leaves the other to
  // restore from.
  ASSERT_EQ(byHolder.size(), 2u) << index.out;
  // The map is sorted by name and the names start with year, month and day, so the first one is
  // the oldest.
  const std::string older = byHolder.begin()->first;
  ASSERT_NE(older, ArchiveOf(2));
  // The order matters: the second case begins by bringing back the archive that the first one
  // moved away.
  struct Case {
    const char* what;
    std::function<void()> harm;
    std::string named;
  } cases[] = {
      {"missing", [&] { fs::rename(servers.Uploaded(older), To("kept aside")); },
       "the archive " + older + ", which holds " + std::to_string(byHolder[older].size()) + " file(s)"},
      {"a byte flipped",
       [&] {
         fs::rename(To("kept aside"), servers.Uploaded(older));
         std::string bytes = ReadFile(servers.Uploaded(older));
         // Flips a single bit in the middle. The size stays the same, so only the content can give
         // the damage away.
         bytes[bytes.size() / 2] ^= 0x20;
         WriteFile(servers.Uploaded(older), bytes);
       },
       older + ": digest differs"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.harm();
    // Removes the local copies, so the harmed archive on the server is the one that counts.
    fs::remove_all(kvd / "archive");
    const fs::path to = To("partial " + std::to_string(++n));
    const ProcessResult r = Restore({"--restore", "--to", to.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(to.string() + " holds part of the folder on " + NightDrill::DateOf(0) +
                         ", marked by .kvd-restore-unfinished"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(to / ".kvd-restore-unfinished"));
    for (const auto& [holder, paths] : byHolder) {
      for (const std::string& path : paths) {
        // Files from the intact archive must be there and those from the harmed one must not: a
        // partial restore still brings what it can.
        EXPECT_EQ(fs::exists(to / data.relative_path() / path), holder != older) << path;
      }
    }
  }
}

TEST_F(RestoreByDate, PathTakesOnlyTheMatchingFilesInBothForms) {
  drill.RunNights();
  struct Case {
    std::string pattern;
    // Lists matches from any night. What a given restore should bring is found by intersecting
    // this with the files of that night.
    std::set<std::string> matching;  // of every path the nights had
  } cases[] = {
      {"nested/", {"nested/added.txt"}},
      {"*.txt", {"steady.txt", "deleted.txt", "nested/added.txt"}},
      {"sub dir/*.bin", {"sub dir/changed.bin"}},
      {"/steady.txt;deleted.txt", {"steady.txt", "deleted.txt"}},
      {"sub*", {"sub dir/changed.bin"}},
      {"no such file", {}},
  };
  const auto files = [&](const fs::path& to) {
    std::set<std::string> found;
    // A pattern that matches nothing may leave no folder at all, which counts as an empty set.
    if (!fs::exists(to / data.relative_path())) return found;
    for (const auto& e : fs::recursive_directory_iterator(to / data.relative_path())) {
      if (!e.is_directory()) found.insert(fs::relative(e.path(), to / data.relative_path()).generic_string());
    }
    return found;
  };
  const auto within = [](const std::set<std::string>& all, const std::set<std::string>& matching) {
    std::set<std::string> both;
    for (const std::string& p : all) {
      if (matching.count(p)) both.insert(p);
    }
    return both;
  };
  // What the newest night had, and what the second night's archive holds.
  const std::set<std::string> newest{"steady.txt", "sub dir/changed.bin", "nested/added.txt"};
  std::set<std::string> second;
  // Archive members carry absolute names. For a data folder /t/data the prefix "/t/data/" is cut
  // off, so "/t/data/steady.txt" compares as "steady.txt".
  const std::string prefix = "/" + data.relative_path().generic_string() + "/";
  for (const std::string& m : ArchiveMembers(servers.Uploaded(ArchiveOf(1)))) {
    if (m.starts_with(prefix)) second.insert(m.substr(prefix.size()));
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const fs::path byDate = To("path " + std::to_string(++n));
    const ProcessResult r = Restore({"--restore", "--to", byDate.string(), "--path", c.pattern});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // For "*.txt" this expects steady.txt and nested/added.txt but not deleted.txt, which the
    // newest night no longer had, so the output must begin with "Restored 2 files (".
    EXPECT_EQ(files(byDate), within(newest, c.matching));
    EXPECT_TRUE(r.out.starts_with("Restored " + std::to_string(within(newest, c.matching).size()) + " files ("))
        << r.out;
    const fs::path one = To("path " + std::to_string(++n));
    // Naming an archive restores from that one alone, so the expected files are its own members
    // and not the state of the folder on that night.
    const ProcessResult a = Restore({"--restore", ArchiveOf(1), "--to", one.string(), "--path", c.pattern});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(files(one), within(second, c.matching));
  }
  const ProcessResult bad = Restore({"--restore", "--to", To("bad pattern").string(), "--path", "a[b"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("\"a[b\""), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(To("bad pattern"))) << "nothing made for a refused pattern";
}

TEST_F(RestoreByDate, ANightWithoutAnIndexNamesTheNightsThatCanBeRestored) {
  drill.RunNights();
  // The date is well formed but has no index, unlike "yesterday" below, which is refused for its
  // form.
  const ProcessResult r = Restore({"--restore", "--as-of", "2001.02.03", "--to", To("none").string()});
  EXPECT_EQ(r.exitCode, 1);
  std::string nights;
  for (int n = 0; n < NightDrill::kNights; ++n) {
    // A comma goes before every night but the first, in the order in which the message lists them.
    nights += (n ? ", " : "") + NightDrill::DateOf(NightDrill::DaysAgo(n));
  }
  EXPECT_NE(r.err.find("no index of the night 2001.02.03; the nights that can be restored: " + nights),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(To("none")));
  const ProcessResult malformed = Restore({"--restore", "--as-of", "yesterday", "--to", To("none").string()});
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_NE(malformed.err.find("--as-of takes a night as YYYY.MM.DD"), std::string::npos) << malformed.err;
}

TEST_F(RestoreByDate, FilesInNoArchiveAreCountedAndListedAndTheRestoreEndsZero) {
  // Older than the cutoff and never listed: the first night's index knows
  // it, no archive holds it.
  fs::create_directories(data);
  WriteFile(data / "old.txt", "from before the backups");
  // Forty days is far beyond the ini's days=1, so the first run leaves this file out of its
  // archive.
  fs::last_write_time(data / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
  WriteFile(data / "new.txt", "of tonight");
  const ProcessResult night = kvd.Run();
  ASSERT_EQ(night.exitCode, 0) << night.err;
  fs::remove_all(kvd / "archive");
  const fs::path to = To("with missing");
  const ProcessResult r = Restore({"--restore", "--to", to.string()});
  // Files that no archive holds are a warning, not a failure. The folder therefore carries no
  // unfinished mark, only the list of names.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string list = (to / ".kvd-restore-missing.txt").string();
  EXPECT_NE(r.err.find("kvd: warning: 1 file(s) of the folder on " + NightDrill::DateOf(0) +
                       " are in no archive; their names are in " + list),
            std::string::npos)
      << r.err;
  // One path per line, relative to the backed-up folder.
  EXPECT_EQ(ReadFile(list), "old.txt\n");
  EXPECT_FALSE(fs::exists(to / ".kvd-restore-unfinished"));
}


// The next archive is fetched and listed on a helper thread while one is
// extracted (seen with the first extraction held: the newest archive's
// listing comes all the same), and a terminate request stops whichever
// tool runs, on either thread, at once, and leaves the folder marked and no
// scratch behind.
TEST_F(RestoreByDate, ATerminateRequestStopsTheRestoreInEitherHalfAndLeavesTheFolderMarked) {
  drill.RunNights();
  fs::remove_all(kvd / "archive");
  const std::string newest = ArchiveOf(2);
  // The real tar is found before the shim goes on the path. The shim calls it by this result, as a
  // plain "tar" would find the shim again.
  const ProcessResult which = RunProcess({"sh", "-c", "command -v tar"});
  ASSERT_EQ(which.exitCode, 0);
  const std::string tar = which.out.substr(0, which.out.find('\n'));
  struct Case {
    const char* what;
    std::string held;  // the tar call the shim holds: its words and the archive
    bool nextListedMeanwhile;
  } cases[] = {
      {"while the next archive is listed", "--list*" + newest, false},
      {"while an archive is extracted", "--extract*.tar.gz", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shims;
    const fs::path held = shims / "held";
    const fs::path calls = shims / "calls";
    // The shim notes its arguments in calls. If they match the held pattern, it creates the held
    // file and sleeps; otherwise it becomes the real tar. The pattern stays unquoted in the case
    // statement so that its stars work as wildcards.
    WriteFile(shims / "tar", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + calls.string() + "'\ncase \"$*\" in *" +
                                 c.held + "*) : >'" + held.string() + "'; sleep 73.25;; esac\nexec '" + tar +
                                 "' \"$@\"\n");
    fs::permissions(shims / "tar", fs::perms::owner_all);
    const fs::path to = To("stopped " + std::to_string(++n));
    const fs::path out = kvd.folder().parent_path() / ("stopped " + std::to_string(n) + ".out");
    BackgroundProcess run({(kvd / "kvd").string(), "--restore", "--to", to.string()},
                          {{"LC_ALL", "C"}, {"PATH", shims.path().string() + ":" + std::getenv("PATH")}},
                          out.string());
    // One deadline serves both waits below, so together they take at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(held)) << ReadFile(out);
    if (c.nextListedMeanwhile) {
      // The dots of the archive's name are escaped, so only that exact name counts as listed.
      const std::regex listed("--list[^\n]*" + std::regex_replace(newest, std::regex(R"([.])"), R"(\.)"));
      while (!std::regex_search(ReadFile(calls), listed) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(std::regex_search(ReadFile(calls), listed)) << ReadFile(calls);
    }
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(30s), 1) << ReadFile(out);
    // The held tool would sleep for over a minute, so an end within 2 s shows that it was stopped
    // and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_NE(ReadFile(out).find("Stopped by a terminate request"), std::string::npos) << ReadFile(out);
    EXPECT_TRUE(fs::exists(to / ".kvd-restore-unfinished"));
    // Scratch entries would lie in the program's folder under names starting with "kvd-restore".
    for (const auto& e : fs::directory_iterator(kvd.folder())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("kvd-restore")) << e.path();
    }
    // pgrep exits with a non-zero code when nothing matches, so zero would mean that the shim's
    // sleep is still running.
    const ProcessResult sleeping = RunProcess({"pgrep", "-f", "sleep 73.25"});
    EXPECT_NE(sleeping.exitCode, 0) << "a held tool outlived the restore: " << sleeping.out;
  }
}

}  // namespace
}  // namespace kvd::test
