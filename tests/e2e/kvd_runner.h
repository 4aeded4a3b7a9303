// Helpers of the whole-run tests, for the Linux program (e2e) and for the
// Windows build's kvd.exe under wine (tests/wine): kvd copied alone into a
// fresh folder and started from another current directory, the loopback
// servers a run talks to, and what a run leaves to check.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/background_process.h"
#include "support/test_support.h"

namespace kvd::test {

inline const char* const kPython = "/usr/bin/python3";

// A file of the test sources, by its path below tests/.
std::string ScriptPath(const char* relative);

class KvdInstall {
 public:
  KvdInstall();
  const std::filesystem::path& folder() const { return folder_; }
  // The current directory runs start from.
  const std::filesystem::path& elsewhere() const { return elsewhere_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
  std::string Log() const { return ReadFile(folder_ / "log" / "kvd.log"); }
  void WriteIni(const std::string& text) const { WriteFile(folder_ / "kvd.ini", text); }

  // Starts kvd from elsewhere with LC_ALL=C, plus env, and waits for it.
  ProcessResult Run(const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& prefix = {},
                    const std::vector<std::string>& args = {}) const;
  // A run (or the command args) daysAgo before today, as faketime shows
  // it to kvd alone, plus env. The files' times stay as they are
  // (NO_FAKE_STAT): faketime would shift them with the clock.
  ProcessResult RunDaysAgo(int daysAgo, const std::vector<std::string>& args = {},
                           const std::map<std::string, std::string>& env = {}) const;

 private:
  TempDir dir_;
  TempDir elsewhere_;
  std::filesystem::path folder_;
};

// The FTP, SMTP and HTTP servers a run talks to, each on an ephemeral
// loopback port. The FTP login is backup / s3cret; its folder "locked" is
// read-only.
class Servers {
 public:
  // ftpThrottle: bytes a second the FTP server takes; 0: as fast as it can.
  explicit Servers(int ftpThrottle = 0);

  // The file in the remote folder kvd; "": the folder itself.
  std::filesystem::path Uploaded(const std::string& name) const { return dir_ / "ftp" / "kvd" / name; }
  std::string HttpRequests() const { return ReadFile(dir_ / "http.log"); }
  // Every file the FTP server holds outside the remote folder kvd.
  std::vector<std::string> FilesOutsideKvd() const;
  // Each request as "PATH after N mails": where it came among the mails.
  std::string HttpOrder() const { return ReadFile(dir_ / "http.log.order"); }
  // The file in the login folder, above the remote folder.
  std::filesystem::path InLoginFolder(const std::string& name) const { return dir_ / "ftp" / name; }
  // The messages received so far, in order of arrival.
  std::vector<std::string> Mails() const;

  std::string ftpPort, smtpPort, httpPort;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> ftp_, smtp_, http_;
};

// The mails a loopback SMTP server stored in folder, in the order they came.
std::vector<std::string> MailsIn(const std::filesystem::path& folder);

// The data of a whole run, written under folder: "new file.txt", ".dotfile"
// and "sub dir"/binName, which a run with days=3 takes; a hidden folder's
// file and a month-old one, which it leaves. Answers the three it takes.
std::set<std::string> WriteRunData(const std::filesystem::path& folder, const std::string& binName);

// The date-time texts of a log block's first and last lines in LC_ALL=C.
inline const std::string kStamp = R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)";

// A line of BlockPattern given as a regular expression rather than a text.
std::string PatternLine(const std::string& regex);

// The summary line of a run that ended so ("complete" or "failed"), with
// any figures; a line for BlockPattern.
std::string AnySummary(const std::string& outcome);

// The block a run writes: these lines, each ended by lineEnd, between the
// start and end lines whose date-time texts match stamp.
std::string BlockPattern(const std::vector<std::string>& lines, const std::string& lineEnd = "\n",
                         const std::string& stamp = kStamp);

// The files holding a secret left in folder: the FTP client's scripts and
// curl's configurations ("commandlist*.txt", "curlconfig*.txt",
// "s3config*.txt"), sorted.
std::vector<std::string> SecretFilesIn(const std::filesystem::path& folder);

// Writes content to path (its folders made) with a time daysAgo before now.
void WriteDated(const std::filesystem::path& path, const std::string& content, int daysAgo);

// A throw-away key pair, made where the backups would be restored: the
// secret key file and the public key.
struct KeyPair {
  KeyPair() {
    EXPECT_EQ(RunProcess({"age-keygen", "-o", secretFile()}).exitCode, 0) << "age-keygen: setup.sh installs age";
    publicKey = RunProcess({"age-keygen", "-y", secretFile()}).out;
  }
  std::string secretFile() const { return (dir / "restore.key").string(); }
  TempDir dir;
  std::string publicKey;  // with its line end
};

// Where a backup's archives go, as the nightly scenarios shared by every
// store see it.
struct NightlyStore {
  // Runs the backup daysAgo before today.
  std::function<ProcessResult(int daysAgo)> night;
  // The plain names the server holds for the backup.
  std::function<std::set<std::string>()> names;
  // A file's bytes on the server, by its plain name.
  std::function<std::string(const std::string& name)> read;
};

// The coverage row, for a backup "e2e" of data whose settings have days=1
// and keep=2 on the server and locally: four nights under a shifted clock,
// a file written on the first night only. After the last night a kept
// archive on the server and one in archive/ hold it, the server holds
// exactly the two newest archives, each with its digest file, its index and
// the index's digest file, and the newest index names the file's holder.
// identity: the age identity when the archives are encrypted.
void ExpectAFileThatStoppedChangingStaysKept(const KvdInstall& kvd, const std::filesystem::path& data,
                                             const NightlyStore& store, const std::string& identity = "");

// A file's MD5 digest in upper-case hex, as kvd writes it.
std::string Md5Hex(const std::filesystem::path& file);

// "YYYY.MM.DD" of the local day daysAgo days before today, as a run names it.
std::string DayName(int daysAgo);

// The members of a .tar.gz by GNU tar, each with a leading "/".
std::set<std::string> ArchiveMembers(const std::filesystem::path& archive);

}  // namespace kvd::test
