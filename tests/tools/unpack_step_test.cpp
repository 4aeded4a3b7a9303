/*
 * Checks the restore side of the archives: reading a form from an archive name, reading tar's
 * listing lines, preparing the target folder and extracting into it. The first three tests are
 * tables over pure functions. The rest share a fixture that packs small archives with the real GNU
 * tar, some under names or kinds of member that must be refused, and then look at what landed on
 * disk, what was thrown and what was warned about. Several of them need root, because they hand
 * folders to another user.
 */
#include "tools/unpack_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "platform/application.h"

#include "support/test_support.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Only .tar.gz and .tar.zst, each with an optional .age behind it, are known forms. For an unknown
// name such as db.tar.gz.md5 the other two flags must stay false as well, although .tar.gz appears
// in it.
TEST(ArchiveForm, TheNameSaysHowToReadIt) {
  struct Case {
    const char* name;
    bool known, zstd, encrypted;
  } cases[] = {
      {"2026.12.17-db.tar.gz", true, false, false},  {"2026.12.17-db.tar.zst", true, true, false},
      {"2026.12.17-db.tar.gz.age", true, false, true}, {"2026.12.17-db.tar.zst.age", true, true, true},
      {"2026.12.17-db.zip", false, false, false},     {"2026.12.17-db.tar.gz.md5", false, false, false},
  };
  for (const Case& c : cases) {
    const ArchiveForm f = ArchiveFormOf(c.name);
    EXPECT_EQ(f.known, c.known) << c.name;
    EXPECT_EQ(f.zstd, c.zstd) << c.name;
    EXPECT_EQ(f.encrypted, c.encrypted) << c.name;
  }
}

// A name leaves when it is absolute or has ".." as a whole component, so "srv/.." counts but
// "srv/..data/a..b" does not. The same holds for what follows a space: "x /etc/x" leaves, "x
// srv/a" stays. Backslashes separate too, and a drive needs one after its colon: "C:\Windows\x"
// leaves, "c:d" does not.
TEST(MemberLeavesFolder, AbsoluteNamesAndClimbsOutAreTold) {
  struct Case {
    const char* printed;
    bool leaves;
  } cases[] = {
      {"srv/data/a.txt", false}, {"srv/data/sub dir/", false}, {"srv/..data/a..b", false},
      {"x srv/a", false},        {"/etc/x", true},              {"../outside", true},
      {"srv/../../outside", true}, {"srv/..", true},            {"x /etc/x", true},
      {"C:\\Windows\\x", true},  {"x ..\\outside", true},       {"c:d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MemberLeavesFolder(c.printed), c.leaves) << c.printed;
}

// Names come in quotes with C-like escapes, and octal ones are bytes: \303\274 becomes C3 BC. An
// arrow inside the quotes belongs to the name, as in "a -> b/". A line is refused as a whole when
// a quote is never closed, when a symbolic link has no target, or when a hard link's target is
// unquoted.
TEST(ParseListedMember, ReadsKindModeNameAndLinkTarget) {
  struct Case {
    const char* line;
    bool read;
    char kind;
    const char* mode;
    std::string name, target;
  } cases[] = {
      {"-rw-r--r-- 0/0               2 2027-01-04 22:55 \"srv/a.txt\"", true, '-', "rw-r--r--", "srv/a.txt", ""},
      {"lrwxrwxrwx 0/0 0 2027-01-04 22:54 \"./lnk\" -> \"/etc\"", true, 'l', "rwxrwxrwx", "./lnk", "/etc"},
      {"hrw-rw-rw- 0/0 0 2027-01-04 22:54 \"./hard\" link to \"./ww\"", true, 'h', "rw-rw-rw-", "./hard", "./ww"},
      {"crw-rw-rw- 0/0 1,3 2027-01-04 22:54 \"./nul\"", true, 'c', "rw-rw-rw-", "./nul", ""},
      {"-rwsr-xr-x 0/0 3 2027-01-04 22:54 \"q \\\"x\\\" \\\\ \\n\\303\\274\\t\"", true, '-', "rwsr-xr-x",
       "q \"x\" \\ \n\xC3\xBC\t", ""},
      {"drwxr-xr-x 0/0 0 2027-01-04 22:55 \"a -> b/\"", true, 'd', "rwxr-xr-x", "a -> b/", ""},
      {"tar: something else", false, 0, "", "", ""},
      {"-rw-r--r-- 0/0 2 2027-01-04 22:55 \"cut", false, 0, "", "", ""},
      {"-rw-r--r-- 0/0 2 2027-01-04 22:55 \"cut\\", false, 0, "", "", ""},
      {"lrwxrwxrwx 0/0 0 2027-01-04 22:54 \"l\"", false, 0, "", "", ""},
      {"hrw-r--r-- 0/0 0 2027-01-04 22:54 \"h\" link to x", false, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<ListedMember> m = ParseListedMember(c.line);
    ASSERT_EQ(m.has_value(), c.read) << c.line;
    // A refused line has no fields to compare, and reading them from the empty optional would be
    // undefined.
    if (!m) continue;
    EXPECT_EQ(m->kind, c.kind) << c.line;
    EXPECT_EQ(m->mode, c.mode) << c.line;
    EXPECT_EQ(m->name, c.name) << c.line;
    EXPECT_EQ(m->target, c.target) << c.line;
  }
}

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() : cwd_(work_.str()) {}
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test here needs to ask for the
    // platform itself.
    if (test::kWindowsBuild) GTEST_SKIP() << "GNU tar is a Linux program";
    fs::create_directories(work_ / "src" / "sub dir");
    test::WriteFile(work_ / "src" / "sub dir" / "a.txt", "a");
    test::WriteFile(work_ / "src" / "b.txt", "b");
    fs::create_directory(work_ / "to");
  }

  // A gzip archive of src/ whose members are renamed by sed expression.
  std::string Archive(const std::string& transform) {
    // Each call writes the same path, so a later archive replaces the earlier one.
    const std::string archive = (work_ / "hand-made.tar.gz").string();
    // Without -P tar would strip a leading "/" or "../" from the stored names, and the archives
    // meant to reach outside would be harmless. The expression "s,^,," replaces nothing with
    // nothing and so keeps the names as they are.
    const test::ProcessResult r = test::RunProcess(
        {"tar", "-czf", archive, "-P", "--transform", transform, "-C", work_.str(), "src"});
    // An ASSERT cannot be used here, since it returns without a value from a function that must
    // return one.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return archive;
  }

  // Paths are relative to the folder and use forward slashes. Folders are listed too, so one made
  // needlessly shows up in a comparison.
  std::set<std::string> Below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      names.insert(fs::relative(e.path(), folder).generic_string());
    }
    return names;
  }

  // Must stay declared before cwd_: the folder has to exist before it is entered, and the old
  // directory is restored before the folder is removed.
  test::TempDir work_;
  test::ScopedCurrentDirectory cwd_;
};

TEST_F(ExtractTest, ExtractsEveryMemberAndCountsTheFiles) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  // Two files, a.txt and b.txt; the folders src and "sub dir" are not counted.
  EXPECT_EQ(ExtractArchive(Archive("s,^,,"), gz, "", (work_ / "to").string()), 2);
  EXPECT_EQ(test::ReadFile(work_ / "to" / "src" / "sub dir" / "a.txt"), "a");
  EXPECT_EQ(ReadArchiveThrough(Archive("s,^,,"), gz, ""), "");
}

// Only b.txt is renamed, so each archive also holds a harmless member, and the bad one must still
// make the whole call throw.
TEST_F(ExtractTest, MembersNamedOutsideTheFolderAreRefusedAndNothingLandsOutside) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  struct Case {
    const char* what;
    const char* transform;
  } cases[] = {
      {"a climb out", "s,^src/b.txt$,../outside,"},
      {"an absolute name", "s,^src/b.txt$,/tmp/kvd-unpack-test-x,"},
  };
  for (const Case& c : cases) {
    fs::remove_all(work_ / "to");
    fs::create_directory(work_ / "to");
    // A file left by an earlier run would otherwise fail the check below. It lies outside the
    // temporary folder, so nothing else clears it.
    fs::remove("/tmp/kvd-unpack-test-x");
    const std::string archive = Archive(c.transform);
    EXPECT_THROW(ExtractArchive(archive, gz, "", (work_ / "to").string()), ToolStepError) << c.what;
    // "../outside" seen from the target folder "to" is this path.
    EXPECT_FALSE(fs::exists(work_ / "outside")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/kvd-unpack-test-x")) << c.what;
  }
}

TEST_F(ExtractTest, AnExistingFileIsNeverOverwritten) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  const std::string archive = Archive("s,^,,");
  fs::create_directories(work_ / "to" / "src");
  test::WriteFile(work_ / "to" / "src" / "b.txt", "mine");
  EXPECT_THROW(ExtractArchive(archive, gz, "", (work_ / "to").string()), ToolStepError);
  EXPECT_EQ(test::ReadFile(work_ / "to" / "src" / "b.txt"), "mine");
}

// Warnings given while it lives.
struct Warnings {
  // The sink holds a pointer to this object, so the object must stay where it is while the sink is
  // set. The destructor clears the sink before the vector goes.
  Warnings() {
    platform::SetWarningSink([this](const std::string& w) { given.push_back(w); });
  }
  ~Warnings() { platform::SetWarningSink({}); }
  // Both texts must occur in the same warning; two warnings with one each do not count.
  bool Name(const std::string& name, const std::string& words) const {
    for (const std::string& w : given) {
      if (w.find(name) != std::string::npos && w.find(words) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> given;
};

// Reads the entry itself, so a symbolic link is not followed to its target's mode.
fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// tar takes a name for every member of that name: a FIFO stored under a
// file's name, or a hard link to what is not made, must not come along
// with the file.
TEST_F(ExtractTest, OnlyFilesLinksAndFoldersAreMadeAlsoFromASubset) {
  const fs::path odd = work_ / "odd";
  fs::create_directories(odd / "open");
  // Set after creation, because the umask would take bits from the mode a new folder gets.
  fs::permissions(odd / "open", fs::perms::all);
  for (const char* fifo : {"fifo", "fifo2"}) ASSERT_EQ(test::RunProcess({"mkfifo", (odd / fifo).string()}).exitCode, 0);
  test::WriteFile(odd / "shared.txt", "s");
  fs::permissions(odd / "shared.txt", fs::perms::others_write | fs::perms::group_write, fs::perm_options::add);
  test::WriteFile(odd / "mark", "m");
  fs::create_hard_link(odd / "mark", odd / "hard");
  const std::string archive = (work_ / "odd.tar.gz").string();
  const std::string mark = kUnfinishedMarkName;
  // The order matters: tar stores the first of two hard-linked names as the file and the second as
  // a link to it, so odd/mark precedes odd/hard. The transform gives fifo2 the name of a.txt,
  // which makes two members of one name, and gives odd/mark the reserved mark name.
  const test::ProcessResult r = test::RunProcess(
      {"tar", "-czf", archive, "--transform",
       "s,^odd/fifo2$,src/sub dir/a.txt,;s,^odd/mark$," + mark + ",", "-C", work_.str(), "src",
       "odd/shared.txt", "odd/open", "odd/fifo", "odd/mark", "odd/hard", "odd/fifo2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  {
    Warnings w;
    // The two are src/b.txt and odd/shared.txt. The name src/sub dir/a.txt belongs to a file and a
    // FIFO, so neither is made, while its folder still is.
    EXPECT_EQ(ExtractArchive(archive, gz, "", (work_ / "to").string()), 2);
    EXPECT_EQ(Below(work_ / "to"),
              (std::set<std::string>{"src", "src/b.txt", "src/sub dir", "odd", "odd/shared.txt", "odd/open"}));
    EXPECT_EQ(Mode(work_ / "to" / "odd" / "open") & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(Mode(work_ / "to" / "odd" / "shared.txt") & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    const std::string all = ::testing::PrintToString(w.given);
    EXPECT_TRUE(w.Name("odd/fifo is a FIFO", "not restored")) << all;
    EXPECT_TRUE(w.Name("odd/hard is a hard link to " + mark, "not restored")) << all;
    EXPECT_TRUE(w.Name("src/sub dir/a.txt is more than one member", "not restored")) << all;
    EXPECT_TRUE(w.Name(mark, "not restored")) << all;
    EXPECT_TRUE(w.Name("odd/open", "not its archived mode rwxrwxrwx")) << all;
    EXPECT_TRUE(w.Name("odd/shared.txt", "rw-rw-rw-")) << all;
  }
  fs::remove_all(work_ / "to");
  fs::create_directory(work_ / "to");
  // "./odd/open/" must find the member in spite of its prefix and closing slash. The FIFO is asked
  // for by name and still not made, which leaves one file to count.
  const std::vector<std::string> some{"odd/shared.txt", "odd/fifo", "./odd/open/"};
  EXPECT_EQ(ExtractArchive(archive, gz, "", (work_ / "to").string(), &some), 1);
  EXPECT_EQ(Below(work_ / "to"), (std::set<std::string>{"odd", "odd/shared.txt", "odd/open"}));
}

TEST_F(ExtractTest, ARestoreFolderIsOneOnlyTheRunningUserCanChange) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to give folders to nobody";
  const fs::path base = work_ / "base";
  struct Case {
    const char* what;
    std::function<void(const fs::path& to)> arrange;
    const char* refusal;  // empty: taken
    bool made;
  } cases[] = {
      {"a new folder", [](const fs::path&) {}, "", true},
      {"an empty folder of the user's", [](const fs::path& to) { fs::create_directory(to); }, "", false},
      {"a new folder in a sticky folder anyone may write",
       [](const fs::path& to) {
         // With the sticky bit others may add entries here but not rename or remove the user's
         // folder, so this parent is accepted while the same mode without the bit is refused in
         // the last case.
         fs::permissions(to.parent_path(), fs::perms::all | fs::perms::sticky_bit);
       },
       "", true},
      {"a missing folder above", [](const fs::path& to) { fs::remove(to.parent_path()); }, "cannot be made", false},
      {"a folder that holds something",
       [](const fs::path& to) {
         fs::create_directory(to);
         test::WriteFile(to / "x", "x");
       },
       "is not empty", false},
      {"an empty folder of nobody's",
       [](const fs::path& to) {
         fs::create_directory(to);
         // Closes the folder to group and others, so that its owner is the only ground for
         // refusal.
         fs::permissions(to, fs::perms::owner_all);
         ASSERT_TRUE(test::ChangeOwner(to, 65534, 65534));
       },
       "belongs to user 65534", false},
      {"an empty folder others may write",
       [](const fs::path& to) {
         fs::create_directory(to);
         fs::permissions(to, fs::perms::all);
       },
       "may be changed by group or others", false},
      {"a link to an empty folder of the user's",
       [](const fs::path& to) {
         fs::create_directory(to.parent_path() / "real");
         fs::create_directory_symlink("real", to);
       },
       "is a symbolic link", false},
      {"a new folder in a folder of nobody's",
       [](const fs::path& to) { ASSERT_TRUE(test::ChangeOwner(to.parent_path(), 65534, 65534)); },
       "which belongs to user 65534, who could move it away", false},
      {"a new folder in a folder others may write",
       [](const fs::path& to) { fs::permissions(to.parent_path(), fs::perms::all); },
       "which group or others may change", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with a fresh parent, since some cases change its owner or mode or remove
    // it.
    fs::remove_all(base);
    fs::create_directory(base);
    const fs::path to = base / "restored";
    c.arrange(to);
    if (std::string(c.refusal).empty()) {
      // The result tells whether the folder was made by the call: true for a new one, false for an
      // empty one already there.
      EXPECT_EQ(PrepareRestoreFolder(to.string()), c.made);
      if (c.made) {
        EXPECT_EQ(Mode(to), fs::perms::owner_all);
      }
      continue;
    }
    // Looks at the entry itself, so the symbolic link counts as present. A refusal must leave the
    // entry as it was, neither creating nor removing it.
    const bool there = fs::exists(fs::symlink_status(to));
    try {
      PrepareRestoreFolder(to.string());
      ADD_FAILURE() << "taken";
    } catch (const ToolStepError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(to)), there) << "made or removed";
  }
}

// The folder was sound when the restore began, and opened up while the
// archive was fetched: nobody's link inside leads nowhere.
TEST_F(ExtractTest, AFolderOpenedUpSinceItWasPreparedIsNotWrittenInto) {
  if (!test::IsRoot() || !test::OnPath("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // Lets nobody pass through the temporary folder; without this the ln below could not reach the
  // target.
  fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path to = work_ / "restored";
  ASSERT_TRUE(PrepareRestoreFolder(to.string()));
  fs::permissions(to, fs::perms::all);
  fs::create_directory(work_ / "somewhere");
  std::vector<std::string> plant = test::kAsNobody;
  // The archive's members begin with src/, so an extraction that followed this link would write
  // into "somewhere".
  plant.insert(plant.end(), {"ln", "-s", (work_ / "somewhere").string(), (to / "src").string()});
  const test::ProcessResult r = test::RunProcess(plant);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THROW(ExtractArchive(Archive("s,^,,"), ArchiveFormOf("x.tar.gz"), "", to.string()), ToolStepError);
  EXPECT_TRUE(fs::is_empty(work_ / "somewhere"));
}

TEST_F(ExtractTest, ADamagedArchiveDoesNotReadThrough) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  std::string bytes = test::ReadFile(Archive("s,^,,"));
  test::WriteFile(work_ / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  // An empty result means the archive read to its end, so half a gzip stream has to give some
  // text.
  EXPECT_NE(ReadArchiveThrough((work_ / "cut.tar.gz").string(), gz, ""), "");
}

}  // namespace
}  // namespace kvd
