// The commands that read the history on the server, after three nights
// under a shifted clock: --list, --find and the history check of
// --verify, each also as JSON that a JSON reader takes.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;

// What a Python JSON reader makes of text through the expression shown
// (its value printed one item a line); a text that is no JSON fails.
std::string FromJson(const std::string& text, const std::string& expression) {
  // The text goes in on standard input and the expression becomes part of the script, where d is
  // the parsed document. Python prints its own spellings, null as None and true as True, and the
  // expected texts below are written that way.
  ProcessOptions options;
  options.input = text;
  const ProcessResult r =
      RunProcess({kPython, "-c", "import json,sys\nd=json.load(sys.stdin)\nfor x in " + expression + ": print(x)"},
                 options);
  // EXPECT rather than ASSERT, since googletest's fatal asserts need a function that returns void.
  EXPECT_EQ(r.exitCode, 0) << text << r.err;
  return r.out;
}

// The three nights: steady.txt and docs/kept.txt never change, docs/
// changed.txt changes on the second night, docs/deleted.txt is gone before
// the third, added.txt comes on the third.
class HistoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on without the
    // shifted clock.
    ASSERT_TRUE(OnPath("faketime")) << "scripts/setup.sh installs faketime";
    // The data stands beside the install folder, not in it, so kvd's own log and archives stay out
    // of what is backed up.
    data = kvd.folder().parent_path() / "data";
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\nwhole_tree=yes\n[ftp]\nserver=127.0.0.1 " +
                 servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\nkeep=3\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\n");
    // Five days old today is three days old on the first night, past days=1; the tests still
    // expect both files in the first archive.
    WriteDated(data / "steady.txt", "never changes", 5);
    WriteDated(data / "docs" / "kept.txt", "never changes either", 5);
    WriteDated(data / "docs" / "changed.txt", "first", 3);
    WriteDated(data / "docs" / "deleted.txt", "deleted before the third night", 3);
    // The nights run oldest first, and each change to the folder is made between two of them. A
    // failed assert inside Night returns from Night only, but googletest still skips the test body
    // afterwards.
    Night(2);
    // Dated before the third night's cutoff: only the second night takes it.
    WriteDated(data / "docs" / "changed.txt", "second version", 2);
    Night(1);
    // The first two nights held this file and the third did not, so --find gives it two nights and
    // the newest index no longer needs it.
    fs::remove(data / "docs" / "deleted.txt");
    WriteDated(data / "added.txt", "new on the third night", 0);
    Night(0);
    for (int n = 2; n >= 0; --n) {
      // The date command runs under the same shift as the night did, so the name follows the clock
      // kvd saw. YYYY.MM.DD is 10 characters; the cut drops the line end.
      const ProcessResult date = RunProcess({"faketime", "-f", "-" + std::to_string(n) + "d", "date", "+%Y.%m.%d"});
      nights.push_back(date.out.substr(0, 10));
      archives.push_back(nights.back() + "-e2e.tar.gz");
    }
  }

  void Night(int daysAgo) {
    const ProcessResult r = kvd.RunDaysAgo(daysAgo);
    ASSERT_EQ(r.exitCode, 0) << daysAgo << " days ago: " << r.err << kvd.Log();
  }

  // Reads the file itself, so the archive must still be on the server: file_size throws for a
  // missing one.
  std::string Size(int night) const { return std::to_string(fs::file_size(servers.Uploaded(archives[night]))); }

  KvdInstall kvd;
  // Its constructor has waited for the ports before SetUp puts them into the ini.
  Servers servers;
  fs::path data;
  std::vector<std::string> nights;    // oldest first
  std::vector<std::string> archives;
};

// The middle night loses its digest file and its index but keeps its archive: the row must stay,
// with its size and both counts unknown, while the rows around it are unaffected.
TEST_F(HistoryCommands, ListShowsEachArchiveWithItsSizeCountsDigestAndIndex) {
  fs::remove(servers.Uploaded(archives[1] + ".md5"));
  fs::remove(servers.Uploaded(archives[1] + ".index.gz"));
  const ProcessResult r = kvd.Run({}, {}, {"--list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Runs of spaces shrink to one, so the comparison does not depend on the column widths.
  const std::string table = std::regex_replace(r.out, std::regex(" +"), " ");
  // The first night archived 4 of 4 files. The third archived only added.txt, yet its folder held
  // 4: steady.txt, kept.txt, changed.txt and added.txt.
  EXPECT_EQ(table, "NIGHT SIZE ARCHIVED FILES DIGEST INDEX ARCHIVE\n" +                     //
                       nights[0] + " " + Size(0) + " 4 4 yes yes " + archives[0] + "\n" +  //
                       nights[1] + " ? ? ? no no " + archives[1] + "\n" +                  //
                       nights[2] + " " + Size(2) + " 1 4 yes yes " + archives[2] + "\n")
      << r.out;

  const ProcessResult json = kvd.Run({}, {}, {"--list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // In the JSON an unknown figure is null, digestFile is a boolean, and index is the index's file
  // name or null.
  EXPECT_EQ(FromJson(json.out, "[' '.join(str(a[k]) for k in ('night','name','size','archived','files','digestFile',"
                               "'index')) for a in d['archives']]"),
            nights[0] + " " + archives[0] + " " + Size(0) + " 4 4 True " + archives[0] + ".index.gz\n" +  //
                nights[1] + " " + archives[1] + " None None None False None\n" +                       //
                nights[2] + " " + archives[2] + " " + Size(2) + " 1 4 True " + archives[2] + ".index.gz\n");
}

TEST_F(HistoryCommands, FindListsEveryKeptVersionWithItsArchiveAndNights) {
  // Two versions of docs/changed.txt give two rows: the first night's archive for that night
  // alone, the second's for nights two and three. A file that stays the same has one row, which
  // names its first archive and each night that held it. "*.txt" also matches below docs/, and
  // "docs/" takes the whole folder.
  const struct {
    const char* pattern;
    int exitCode;
    std::vector<std::string> rows;  // ARCHIVE NIGHTS PATH, in the table's order
  } cases[] = {
      {"*.txt", 0,
       {archives[2] + " " + nights[2] + " added.txt",
        archives[0] + " " + nights[0] + " docs/changed.txt",
        archives[1] + " " + nights[1] + "," + nights[2] + " docs/changed.txt",
        archives[0] + " " + nights[0] + "," + nights[1] + " docs/deleted.txt",
        archives[0] + " " + nights[0] + "," + nights[1] + "," + nights[2] + " docs/kept.txt",
        archives[0] + " " + nights[0] + "," + nights[1] + "," + nights[2] + " steady.txt"}},
      {"docs/", 0,
       {archives[0] + " " + nights[0] + " docs/changed.txt",
        archives[1] + " " + nights[1] + "," + nights[2] + " docs/changed.txt",
        archives[0] + " " + nights[0] + "," + nights[1] + " docs/deleted.txt",
        archives[0] + " " + nights[0] + "," + nights[1] + "," + nights[2] + " docs/kept.txt"}},
      {"*.pdf", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const ProcessResult r = kvd.Run({}, {}, {"--find", c.pattern});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected;
    // Without a match even the heading is left out, so standard output must be empty.
    if (!c.rows.empty()) expected = "SIZE MODIFIED ARCHIVE NIGHTS PATH\n";
    for (const std::string& row : c.rows) expected += "S T " + row + "\n";
    std::string table = std::regex_replace(r.out, std::regex(" +"), " ");
    // Size and time become S and T. The pattern starts at the line end before a row, so the
    // heading must come first; it leaves the row's own line end for the next match.
    table = std::regex_replace(table, std::regex(R"(\n\d+ \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )"), "\nS T ");
    EXPECT_EQ(table, expected) << r.out;
    if (c.rows.empty()) {
      // The message is spelled out for "*.pdf", so another case without rows would need its own
      // text.
      EXPECT_EQ(r.err, "kvd: no file of the kept nights matches \"*.pdf\"\n");
    }

    const ProcessResult json = kvd.Run({}, {}, {"--find", c.pattern, "--json"});
    EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
    std::string rows;
    for (const std::string& row : c.rows) rows += row + "\n";
    // The JSON must parse in the case without a match too: an empty versions list prints nothing,
    // which equals the empty rows.
    EXPECT_EQ(FromJson(json.out, "[v['archive']+' '+','.join(v['nights'])+' '+v['path'] for v in d['versions']]"),
              rows);
  }
  const ProcessResult sized = kvd.Run({}, {}, {"--find", "steady.txt", "--json"});
  // "never changes" is 13 bytes. The time is compared as whole seconds since the epoch, after
  // conversion from the file clock to the system clock, and the single line also shows that the
  // file has just one version.
  EXPECT_EQ(FromJson(sized.out, "[(v['size'], v['modified'] == " +
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::file_clock::to_sys(
                                                           fs::last_write_time(data / "steady.txt"))
                                                           .time_since_epoch())
                                                       .count()) +
                                    ") for v in d['versions']]"),
            "(13, True)\n");
}

TEST_F(HistoryCommands, VerifyNamesEachArchiveTheNewestIndexNeedsThatIsMissingOrDamaged) {
  // A clean pass first, so that the problems below can come only from the damage done next.
  const ProcessResult sound = kvd.Run({}, {}, {"--verify"});
  EXPECT_EQ(sound.exitCode, 0) << sound.out << sound.err;

  fs::remove(servers.Uploaded(archives[0]));
  std::string bytes = ReadFile(servers.Uploaded(archives[1]));
  // One flipped bit keeps the size the same, so only the digest can give the damage away.
  bytes[bytes.size() / 2] ^= 0x01;
  WriteFile(servers.Uploaded(archives[1]), bytes);
  const std::string index = archives[2] + ".index.gz";
  const ProcessResult r = kvd.Run({}, {}, {"--verify"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Digests and sizes vary from run to run and are masked. The dot does not match a line end, so
  // the second replacement stays within its line.
  std::string out = std::regex_replace(r.out, std::regex("md5 [0-9a-f]{32}"), "md5 D");
  out = std::regex_replace(out, std::regex(": PROBLEM: digest differs: .*"), ": PROBLEM: digest differs");
  out = std::regex_replace(out, std::regex(R"(OK \(\d+ bytes)"), "OK (N bytes");
  // The archives present come first, then the gaps in the history. The newest index needs the
  // first archive for steady.txt and docs/kept.txt, hence 2 files, and the second for
  // docs/changed.txt, hence 1. docs/deleted.txt and the first docs/changed.txt are not counted.
  EXPECT_EQ(out, archives[1] + ": PROBLEM: digest differs\n" + archives[2] + ": OK (N bytes, md5 D)\n" + archives[0] +
                     ": PROBLEM: missing on the server, and the newest index " + index +
                     " names it for 2 files of the folder, which would be lost\n" + archives[1] +
                     ": PROBLEM: damaged, and the newest index " + index +
                     " names it for 1 file of the folder, which would be lost\n")
      << r.out;

  const ProcessResult json = kvd.Run({}, {}, {"--verify", "--json"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  // The removed archive is absent from archives and appears only among the gaps, where missing
  // tells it (True) from the damaged one (False).
  EXPECT_EQ(FromJson(json.out, "[d['ok']] + [a['name']+' '+str(a['ok']) for a in d['archives']] + "
                               "[g['archive']+' '+str(g['missing'])+' '+str(g['lostFiles']) for g in "
                               "d['history']['gaps']]"),
            "False\n" + archives[1] + " False\n" + archives[2] + " True\n" + archives[0] + " True 2\n" + archives[1] +
                " False 1\n");
}

TEST(HistoryCommandsEncrypted, ListReadsAnEncryptedIndexOnlyWithTheIdentity) {
  KvdInstall kvd;
  Servers servers;
  const KeyPair key;
  const fs::path data = kvd.folder().parent_path() / "data";
  WriteDated(data / "a.txt", "one", 0);
  WriteDated(data / "b.txt", "two", 0);
  // The ini names this file without a folder, and runs start from another directory, so kvd has to
  // find it in its own folder.
  WriteFile(kvd / "backup.txt", key.publicKey);
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\nencrypt_to=backup.txt\n[ftp]\nserver=127.0.0.1 " +
               servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" +
               servers.smtpPort + "\n");
  ASSERT_EQ(kvd.Run().exitCode, 0) << kvd.Log();

  const ProcessResult without = kvd.Run({}, {}, {"--list"});
  EXPECT_EQ(without.exitCode, 0) << without.err;
  // The digest file is seen without a key, but the index is "unread" and the figures it would give
  // are "?". The command still ends with 0.
  EXPECT_TRUE(std::regex_search(without.out, std::regex(R"(\n\S+ +\? +\? +\? +yes +unread +\S+-e2e\.tar\.gz\.age\n)")))
      << without.out;
  // The hint goes to standard error, so the table on standard output stays as it is.
  EXPECT_NE(without.err.find("--identity FILE"), std::string::npos) << without.err;

  const ProcessResult with = kvd.Run({}, {}, {"--list", "--identity", key.secretFile(), "--json"});
  EXPECT_EQ(with.exitCode, 0) << with.err;
  // Both files were archived on this one night, and a null indexProblem means the index could be
  // read.
  EXPECT_EQ(FromJson(with.out, "[str(a['archived'])+' '+str(a['files'])+' '+str(a['indexProblem']) for a in d['archives']]"),
            "2 2 None\n");
}

}  // namespace
}  // namespace kvd::test
