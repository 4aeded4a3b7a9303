#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "platform/application.h"
#include "support/test_support.h"
#include "tools/archive_step.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

const char kArchive[] = "archive/2026.12.16-noname.tar.gz";
const char kList[] = "archive/2026.12.16-noname.txt";

// The member names of an archive in the current directory, sorted; GNU tar
// tells gzip from zstd by itself.
std::vector<std::string> Members(const std::string& archive = kArchive) {
  const test::ProcessResult r =
      test::RunProcess({"tar", "--quoting-style=literal", "-tf", archive});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

ArchiveOptions Packing(Compression compressor, const std::string& recipientsFile = "") {
  ArchiveOptions options;
  options.compressor = compressor;
  options.recipientsFile = recipientsFile;
  return options;
}

class ArchiveFilesTest : public ::testing::Test {
 protected:
  ArchiveFilesTest() : cwd_(work_.str()) { fs::create_directory(work_ / "archive"); }
  void SetUp() override {
    if (test::kWindowsBuild) GTEST_SKIP() << "GNU tar is a Linux program; tar.exe in run_tool_win32_test.cpp";
  }

  // Makes the files and lists them by absolute path, one a line.
  std::vector<std::string> ListFiles(const std::vector<std::string>& names) {
    std::string list;
    std::vector<std::string> members;
    for (const std::string& name : names) {
      const fs::path file = data_ / name;
      test::WriteFile(file, "content of " + name);
      list += file.string() + "\n";
      members.push_back(file.string().substr(1));  // tar stores them without the "/"
    }
    test::WriteFile(work_ / kList, list);
    std::sort(members.begin(), members.end());
    return members;
  }

  test::TempDir work_, data_;
  test::ScopedCurrentDirectory cwd_;
};

TEST_F(ArchiveFilesTest, PacksExactlyTheListedFilesWhateverTheirNames) {
  // Without verbatim list reading GNU tar would turn "\t" into a tab.
  const auto members = ListFiles({"plain.txt", "with blank.txt", " leading blank.txt",
                                  "back\\tslash.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt", "-dash.txt"});
  test::WriteFile(data_ / "not listed.txt", "x");
  ArchiveFiles(kArchive, kList);
  EXPECT_EQ(Members(), members);
}

TEST_F(ArchiveFilesTest, ASecondRunReplacesTheArchive) {
  test::WriteFile(work_ / kArchive, "an old archive that is no gzip stream");
  ListFiles({"first.txt", "second.txt"});
  ArchiveFiles(kArchive, kList);
  const auto members = ListFiles({"third.txt"});
  ArchiveFiles(kArchive, kList);
  EXPECT_EQ(Members(), members);
}

TEST_F(ArchiveFilesTest, AnArchiverThatFailsStopsTheStepWithTheReason) {
  // The stand-ins write a cut archive first, as a tar that fails half-way does.
  const std::string cut = "#!/bin/sh\nfor a; do case $a in --file=*) echo cut > \"${a#--file=}\";; esac; done\n";
  struct Case {
    std::string standIn;  // the "tar" found first on PATH; empty: none at all
    const char* message;
  } cases[] = {
      {"", "Archiving failed: the archiver could not be started (File not found)"},
      {cut + "exit 2\n", "Archiving failed: the archiver ended with exit status 2"},
      {cut + "kill -KILL $$\n", "Archiving failed: the archiver was ended by signal 9"},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    if (!c.standIn.empty()) {
      test::WriteFile(bin / "tar", c.standIn);
      fs::permissions(bin / "tar", fs::perms::owner_all);
    }
    test::ScopedEnv path("PATH", bin.str());
    test::WriteFile(work_ / kArchive, "old");
    ListFiles({"a.txt"});
    try {
      ArchiveFiles(kArchive, kList);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ToolStepError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(fs::exists(work_ / kArchive)) << "neither the old archive nor a cut one stays: " << c.message;
  }
}

TEST_F(ArchiveFilesTest, ARefusedSettingStopsTheStepBeforeAnyToolInItsOrder) {
  test::TempDir bin;
  // A tar that only says it ran; no age, no pigz, no zstd.
  test::WriteFile(bin / "tar", "#!/bin/sh\ntouch '" + (work_ / "tar.ran").string() + "'\n");
  fs::permissions(bin / "tar", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.str());
  ListFiles({"a.txt"});
  const std::string recipients = "Archiving failed: the recipients file k.txt holds a secret key";
  const std::string compressor = "Archiving failed: unknown compressor \"lz4\" (auto, gzip, pigz or zstd)";
  const struct {
    ArchiveOptions options;
    std::string message;
  } cases[] = {
      {{Compression::kGzip, "", "", compressor}, compressor},
      {{Compression::kZstd, "k.txt", recipients, compressor}, recipients},
      {{Compression::kGzip, "k.txt", "", compressor}, "Archiving failed: the encryption tool age was not found"},
      {{Compression::kZstd, "", "", ""}, "Archiving failed: the compressor zstd was not found"},
  };
  for (const auto& c : cases) {
    try {
      ArchiveFiles(kArchive, kList, c.options);
      ADD_FAILURE() << c.message;
    } catch (const ToolStepError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(fs::exists(work_ / "tar.ran")) << c.message;
  }
}

// Collects the warnings given while it lives.
struct Warnings {
  Warnings() {
    platform::SetWarningSink([this](const std::string& w) { given.push_back(w); });
  }
  ~Warnings() { platform::SetWarningSink({}); }
  std::vector<std::string> given;
};

TEST_F(ArchiveFilesTest, AFileThatVanishedAfterListingIsLeftOutWithAWarningNamingIt) {
  test::TempDir keys;
  const fs::path recipients = keys / "recipients.txt";
  test::WriteFile(recipients, test::RunProcess({"age-keygen", "-o", (keys / "secret.key").string()}).err.substr(
                                  std::string("Public key: ").size()));
  for (const std::string& encryptTo : {std::string(), recipients.string()}) {
    auto members = ListFiles({"stays.txt", "vanishes.txt", "also stays.txt"});
    fs::remove(data_ / "vanishes.txt");
    members.erase(std::find_if(members.begin(), members.end(),
                               [](const std::string& m) { return m.ends_with("vanishes.txt"); }));
    const Warnings warnings;
    const std::string archive = encryptTo.empty() ? kArchive : std::string(kArchive) + ".age";
    EXPECT_NO_THROW(ArchiveFiles(archive, kList, {Compression::kGzip, encryptTo, "", ""}));
    if (encryptTo.empty()) {
      EXPECT_EQ(Members(), members);
    }
    // tar's routine notes ("Removing leading `/'") are no warning.
    EXPECT_EQ(warnings.given,
              std::vector<std::string>{"File not archived whole, the archiver could not read it: " +
                                       (data_ / "vanishes.txt").string() +
                                       " (Cannot stat: No such file or directory)"})
        << (encryptTo.empty() ? "plain" : "encrypted");
  }
}

// A compressor stand-in named pigz, first on PATH.
class StandInCompressor {
 public:
  explicit StandInCompressor(const std::string& script) : path_("PATH", test::PathWithFirst(bin_.path())) {
    test::WriteFile(bin_ / "pigz", script);
    fs::permissions(bin_ / "pigz", fs::perms::owner_all);
  }

 private:
  test::TempDir bin_;
  test::ScopedEnv path_;
};

bool SleeperLeft(const std::string& mark) {
  return test::RunProcess({"pgrep", "-f", mark}).exitCode == 0;
}

TEST_F(ArchiveFilesTest, AnArchiveThatStopsGrowingStopsEveryToolOfTheStep) {
  // A compressor that cannot start its threads hangs reading nothing.
  const std::string mark = "3141" + std::to_string(::getpid());
  const StandInCompressor pigz("#!/bin/sh\nexec sleep " + mark + "\n");
  ListFiles({"a.txt"});
  for (const char* encryptTo : {"", "-"}) {
    test::TempDir keys;
    std::string recipients;
    if (*encryptTo) {
      recipients = (keys / "r.txt").string();
      test::WriteFile(recipients, test::RunProcess({"age-keygen", "-o", (keys / "s.key").string()}).err.substr(12));
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      ArchiveFiles(kArchive, kList, {Compression::kPigz, recipients, "", "", 2});
      ADD_FAILURE() << "not stopped";
    } catch (const ToolStepError& e) {
      EXPECT_STREQ(e.what(), "Archiving failed: the archive did not grow for 2 s");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(4)) << "stopped at once, not after the grace time";
    EXPECT_FALSE(SleeperLeft(mark)) << "the compressor tar started is gone too";
  }
}

TEST_F(ArchiveFilesTest, ASlowArchiveThatStillGrowsIsNeverStopped) {
  // Some bytes a second, for longer than the bound.
  const StandInCompressor pigz(
      "#!/bin/sh\nfor i in 1 2 3 4 5; do printf 'some bytes'; sleep 1; done\ncat > /dev/null\n");
  ListFiles({"a.txt"});
  const FileFingerprint print = ArchiveFiles(kArchive, kList, {Compression::kPigz, "", "", "", 2});
  EXPECT_EQ(print.size, 50);
}

// The first line of `which NAME`.
std::string Which(const std::string& name) {
  const std::string out = test::RunProcess({"which", name}).out;
  return out.substr(0, out.find('\n'));
}

// size and MD5 as md5sum sees the file (the tests narrow PATH).
FileFingerprint Fingerprint(const std::string& file) {
  std::string hex = test::RunProcess({"/usr/bin/md5sum", file}).out.substr(0, 32);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {static_cast<std::int64_t>(fs::file_size(file)), hex};
}

TEST_F(ArchiveFilesTest, CompressesAsChosenAndFingerprintsWhatItWrote) {
  const std::string tar = Which("tar"), gzip = Which("gzip"), pigzPath = Which("pigz"), zstdPath = Which("zstd");
  ASSERT_FALSE(pigzPath.empty() || zstdPath.empty()) << "pigz or zstd is missing; scripts/setup.sh installs them";
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const std::string pigz = "--use-compress-program=pigz -p " + cores;
  const std::string zstd = "--use-compress-program=zstd -T" + cores + " -3";
  const char kZst[] = "archive/2026.12.16-noname.tar.zst";
  struct Case {
    Compression compressor;
    bool installed;  // pigz and zstd
    std::string option;  // tar's compression option; empty: the step fails
    const char* message;
  } cases[] = {
      {Compression::kAuto, true, pigz, ""},
      {Compression::kAuto, false, "--gzip", ""},
      {Compression::kGzip, true, "--gzip", ""},
      {Compression::kGzip, false, "--gzip", ""},
      {Compression::kPigz, true, pigz, ""},
      {Compression::kPigz, false, "", "Archiving failed: the compressor pigz was not found"},
      {Compression::kZstd, true, zstd, ""},
      {Compression::kZstd, false, "", "Archiving failed: the compressor zstd was not found"},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    // A tar that notes its arguments, one a line, and then does the work.
    test::WriteFile(bin / "tar", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (work_ / "tar.args").string() +
                                     "'\nexec " + tar + " \"$@\"\n");
    fs::permissions(bin / "tar", fs::perms::owner_all);
    fs::create_symlink(gzip, bin / "gzip");
    if (c.installed) {
      fs::create_symlink(pigzPath, bin / "pigz");
      fs::create_symlink(zstdPath, bin / "zstd");
    }
    test::ScopedEnv path("PATH", bin.str());
    fs::remove(work_ / "tar.args");
    const auto members = ListFiles({"text.txt", "more text.txt"});
    const std::string what = std::string(CompressionName(c.compressor)) + (c.installed ? " installed" : " missing");
    const std::string archive = c.option == zstd ? kZst : kArchive;
    if (c.option.empty()) {
      try {
        ArchiveFiles(archive, kList, Packing(c.compressor));
        ADD_FAILURE() << what;
      } catch (const ToolStepError& e) {
        EXPECT_STREQ(e.what(), c.message) << what;
      }
      EXPECT_FALSE(fs::exists(work_ / "tar.args")) << "no tar runs: " << what;
      continue;
    }
    const FileFingerprint print = ArchiveFiles(archive, kList, Packing(c.compressor));
    EXPECT_EQ(test::ReadFile(work_ / "tar.args"),
              "--verbatim-files-from\n--ignore-failed-read\n--create\n--file=" + archive + "\n" + c.option +
                  "\n--files-from=" + kList + "\n")
        << what;
    EXPECT_EQ(Members(archive), members) << what;
    const FileFingerprint expected = Fingerprint(archive);
    EXPECT_EQ(print.size, expected.size) << what;
    EXPECT_EQ(print.digest, expected.digest) << what;
    const std::vector<std::string> check =
        c.option == zstd ? std::vector<std::string>{zstdPath, "-t", "-q", archive} : std::vector<std::string>{gzip, "-t", archive};
    EXPECT_EQ(test::RunProcess(check).exitCode, 0) << what;
  }
}

TEST_F(ArchiveFilesTest, TheDigestOfALargeArchiveTakenWhileItGrowsIsThatOfTheFile) {
  // Large enough that tar writes for many of the step's cycles.
  test::WriteFile(data_ / "big.bin", test::RunProcess({"head", "-c", "30000000", "/dev/urandom"}).out);
  test::WriteFile(work_ / kList, (data_ / "big.bin").string() + "\n");
  for (const Compression compressor : {Compression::kGzip, Compression::kPigz}) {
    const FileFingerprint print = ArchiveFiles(kArchive, kList, Packing(compressor));
    const FileFingerprint expected = Fingerprint(kArchive);
    const char* name = CompressionName(compressor);
    EXPECT_GT(expected.size, 30000000) << name;
    EXPECT_EQ(print.size, expected.size) << name;
    EXPECT_EQ(print.digest, expected.digest) << name;
  }
}

TEST_F(ArchiveFilesTest, FilesChangedWhileReadAreAWarning) {
  test::TempDir bin;
  test::WriteFile(bin / "tar", "#!/bin/sh\nprintf 'whole' > \"${4#--file=}\"\nexit 1\n");
  fs::permissions(bin / "tar", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.str());
  ListFiles({"a.txt"});
  FileFingerprint print;
  EXPECT_NO_THROW(print = ArchiveFiles(kArchive, kList));
  EXPECT_EQ(print.size, 5);
  EXPECT_EQ(print.digest, Fingerprint(kArchive).digest);
}

// A throw-away key pair: the secret key file and the public key.
struct KeyPair {
  explicit KeyPair(const fs::path& dir) : secretFile((dir / "secret.key").string()) {
    EXPECT_EQ(test::RunProcess({"age-keygen", "-o", secretFile}).exitCode, 0) << "age-keygen: setup.sh installs age";
    publicKey = test::RunProcess({"age-keygen", "-y", secretFile}).out;
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
  }
  std::string secretFile, publicKey;
};

TEST_F(ArchiveFilesTest, EncryptsToThePublicKeysWithNothingUnencryptedOnDisk) {
  test::TempDir keys, otherKeys;
  const KeyPair key(keys.path());
  const KeyPair other(otherKeys.path());
  ASSERT_TRUE(key.publicKey.starts_with("age1")) << key.publicKey;
  // Comments, blank lines and a second recipient, in a folder with a blank.
  fs::create_directory(work_ / "my keys");
  test::WriteFile(work_ / "my keys" / "recipients.txt",
                  "# the backup key, made on the restore machine\n\n" + key.publicKey + "\r\n# the old key\n" +
                      other.publicKey + "\n");
  const auto members = ListFiles({"a.txt", "b c.txt"});
  for (const Compression compression : {Compression::kGzip, Compression::kZstd}) {
    const std::string compressor = CompressionName(compression);
    const std::string archive = "archive/2026.12.16-noname.tar." + std::string(compressor == "gzip" ? "gz" : "zst") + ".age";
    const FileFingerprint print = ArchiveFiles(archive, kList, Packing(compression, "my keys/recipients.txt"));
    const FileFingerprint expected = Fingerprint(archive);
    EXPECT_EQ(print.size, expected.size) << compressor;
    EXPECT_EQ(print.digest, expected.digest) << compressor;
    EXPECT_EQ(fs::status(archive).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(work_ / "archive")) inFolder.push_back(e.path().filename().string());
    std::sort(inFolder.begin(), inFolder.end());
    std::vector<std::string> files = {"2026.12.16-noname.tar.gz.age", "2026.12.16-noname.txt"};
    if (compressor == "zstd") files.insert(files.begin() + 1, "2026.12.16-noname.tar.zst.age");
    EXPECT_EQ(inFolder, files) << "nothing unencrypted beside the list";

    const test::ProcessResult plain = test::RunProcess({"age", "--decrypt", "--identity", key.secretFile, archive});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    test::WriteFile(work_ / "plain.tar", plain.out);
    EXPECT_EQ(Members("plain.tar"), members) << compressor;
    EXPECT_EQ(test::RunProcess({"age", "--decrypt", "--identity", other.secretFile, archive}).exitCode, 0);
  }
}

TEST(RecipientsFileRefusal, TakesPublicKeysOnly) {
  test::TempDir dir;
  const struct {
    const char* content;  // nullptr: no such file
    std::string refusal;  // after "the recipients file F"; empty: usable
  } cases[] = {
      {nullptr, " was not found"},
      {"", " holds no public key"},
      {"# only a comment\r\n\n   \n\t# another\n", " holds no public key"},
      {"age1qqqq\n", ""},
      {"ssh-ed25519 AAAAC3Nza backup@restore\n", ""},
      {"age1qqqq\nAGE-SECRET-KEY-1QQQQ\n", " holds a secret key; only public keys belong on the machine being backed up "
                                          "(keep the secret key elsewhere)"},
      {"# created: 2026-12-17\n# public key: age1qqqq\nAGE-SECRET-KEY-1QQQQ\n",
       " holds a secret key; only public keys belong on the machine being backed up (keep the secret key elsewhere)"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n",
       " holds a secret key; only public keys belong on the machine being backed up (keep the secret key elsewhere)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = (dir / ("r" + std::to_string(n++) + ".txt")).string();
    if (c.content) test::WriteFile(file, c.content);
    const std::string refusal = RecipientsFileRefusal(file);
    EXPECT_EQ(refusal, c.refusal.empty() ? "" : "the recipients file " + file + c.refusal) << file;
  }
  // A folder where the file belongs cannot be read as one.
  EXPECT_EQ(RecipientsFileRefusal(dir.str()), "the recipients file " + dir.str() + " cannot be read (File access denied)");
}

}  // namespace
}  // namespace kvd
