// Whole runs of the built kvd against real GNU tar, the system ftp client
// and loopback FTP, SMTP and HTTP servers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ctime>
#include <regex>
#include <set>
#include <csignal>
#include <sstream>
#include <thread>

#include "e2e/kvd_runner.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process ids of the processes of this name working in folder: tools
// start in the program's folder, so this finds one a run left behind
// without mistaking another test's tool for it.
std::vector<int> ProcessesIn(const std::string& name, const fs::path& folder) {
  std::vector<int> pids;
  std::error_code ec;
  const fs::path where = fs::canonical(folder);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = ReadFile(e.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
    if (!ec && cwd == where) pids.push_back(std::stoi(pid));
  }
  return pids;
}

// Whether a process of this name still works in folder.
bool ToolRunsIn(const std::string& name, const fs::path& folder) { return !ProcessesIn(name, folder).empty(); }

struct Mail {
  std::string subject;
  std::string body;
};

Mail ParseMail(const std::string& raw) {
  Mail m;
  const std::size_t split = raw.find("\r\n\r\n");
  std::string headers = raw.substr(0, split);
  headers = std::regex_replace(headers, std::regex("\r\n[ \t]"), " ");
  std::smatch s;
  if (std::regex_search(headers, s, std::regex("(^|\r\n)Subject: ([^\r\n]*)"))) m.subject = s[2];
  if (split != std::string::npos) m.body = raw.substr(split + 4);
  while (!m.body.empty() && (m.body.back() == '\n' || m.body.back() == '\r')) m.body.pop_back();
  return m;
}

class BackupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kvd.folder().parent_path() / "data";
    selected = WriteRunData(data, "\xC3\xBC-\xC3\xB1.bin");
  }

  // ftp: the [ftp] section's lines; empty: the loopback server's, all well.
  void WriteIni(const std::string& folder, const std::string& smtpPort, const std::string& extra = "",
                const std::string& ftp = "") {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + folder + "\ndays=3\nwget=-q -O /dev/null http://127.0.0.1:" +
                 servers.httpPort + "/done?run=e2e\n" + extra + "[ftp]\n" +
                 (ftp.empty() ? "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n"
                              : ftp) +
                 "[smtp]\nserver=127.0.0.1\nport=" + smtpPort +
                 "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  std::string ArchiveFileName(const std::string& suffix = ".tar.gz") const {
    const std::string log = kvd.Log();
    std::smatch m;
    // The run's date is in the archive folder's list file name.
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      std::string name = e.path().filename().string();
      if (std::regex_match(name, m, std::regex(R"((\d{4}\.\d\d\.\d\d)-e2e\.txt)"))) return m[1].str() + "-e2e" + suffix;
    }
    return "";
  }

  // The names in the archive folder, sorted.
  std::vector<std::string> ArchiveFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kvd / "archive")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The log lines of a run over the test tree: the walk and the list (of
  // `listed` files), then `more`.
  static std::vector<std::string> ListedLines(std::vector<std::string> more, const std::string& listed = "3") {
    std::vector<std::string> lines{"Configuration file found.", "Creating folder structure map.",
                                   "Done. Folder structure map contains 2 item(s).",
                                   "Creating list of files to be archived.", "Done. List contains " + listed + " item(s)"};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }
  // ... on through the archive and its upload to the loopback server, then `more`.
  std::vector<std::string> UploadedLines(std::vector<std::string> more = {}, const std::string& listed = "3") const {
    std::vector<std::string> lines{"Archiving files.", "Done archiving files.",
                                   "Sending archive to 127.0.0.1 " + servers.ftpPort, "Done sending archive"};
    lines.insert(lines.end(), more.begin(), more.end());
    return ListedLines(lines, listed);
  }

  // A run over the test tree stopped by this error while archiving: exit 1,
  // the report, the log ending in the error, and only the failure mail since
  // the start mail. mailsBefore: the mails before the run; then those after.
  void ExpectStoppedWhileArchiving(const ProcessResult& r, const std::string& message, std::size_t& mailsBefore);

  KvdInstall kvd;
  Servers servers;
  fs::path data;
  std::set<std::string> selected;
};

TEST_F(BackupRun, HappyRunArchivesUploadsMailsAndCallsTheHook) {
  WriteIni(data.string(), servers.smtpPort);
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The tools share our standard error; kvd itself has nothing to say.
  EXPECT_EQ(r.err.find("kvd:"), std::string::npos) << r.err;

  const std::string log = kvd.Log();
  EXPECT_TRUE(std::regex_match(
      log, std::regex(BlockPattern(UploadedLines({AnySummary("complete")})))))
      << log;

  const std::string archiveName = ArchiveFileName();
  ASSERT_FALSE(archiveName.empty());
  const fs::path local = kvd / "archive" / archiveName;
  const fs::path uploaded = servers.Uploaded(archiveName);
  ASSERT_TRUE(fs::exists(uploaded));
  EXPECT_EQ(ReadFile(uploaded), ReadFile(local)) << "uploaded byte for byte";
  EXPECT_EQ(ArchiveMembers(local), selected);
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});

  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 3u);
  const Mail start = ParseMail(mails[0]), upload = ParseMail(mails[1]), done = ParseMail(mails[2]);
  EXPECT_TRUE(std::regex_match(start.subject, std::regex(R"(\d{12} Backup started: e2e)"))) << start.subject;
  EXPECT_TRUE(std::regex_match(start.body, std::regex("Op e2e is op " + kStamp +
                                                      " een backup gestart van folder " + data.string())))
      << start.body;
  EXPECT_TRUE(std::regex_match(upload.subject, std::regex(R"(\d{12} Upload started: e2e)"))) << upload.subject;
  const std::string expectedUpload = " een file gegenereerd met de naam " + archiveName + ", size: " +
                                     std::to_string(fs::file_size(uploaded)) + " bytes en MD5: " +
                                     Md5Hex(uploaded);
  EXPECT_TRUE(upload.body.starts_with("Op e2e is op ")) << upload.body;
  EXPECT_TRUE(upload.body.ends_with(expectedUpload)) << upload.body << "\nexpected end: " << expectedUpload;
  EXPECT_TRUE(std::regex_match(done.subject, std::regex(R"(\d{12} Backup completed: e2e)"))) << done.subject;
  EXPECT_TRUE(std::regex_match(done.body, std::regex("Vanaf e2e is op " + kStamp +
                                                     " een file geupload\\. Backup complete")))
      << done.body;

  EXPECT_EQ(servers.HttpRequests(), "/done?run=e2e\n");
}

TEST_F(BackupRun, EachCompressorAndEncryptionUploadsAndReportsTheFileThatLeaves) {
  const KeyPair key;
  fs::create_directories(kvd / "keys");
  WriteFile(kvd / "keys" / "backup.txt", "# made on the restore machine\n" + key.publicKey);
  struct Case {
    const char* settings;
    const char* suffix;
    bool encrypted;
  } cases[] = {
      {"compressor=gzip\n", ".tar.gz", false},
      {"compressor=pigz\n", ".tar.gz", false},
      {"compressor=zstd\n", ".tar.zst", false},
      {"encrypt_to=keys/backup.txt\n", ".tar.gz.age", true},
      {"compressor=zstd\nencrypt_to=keys/backup.txt\n", ".tar.zst.age", true},
  };
  for (const Case& c : cases) {
    WriteIni(data.string(), servers.smtpPort, c.settings);
    fs::remove(kvd / "log" / "kvd.log");
    fs::remove_all(kvd / "archive");
    // Each a first run: no record here, no index of an earlier case there.
    for (const auto& e : fs::directory_iterator(servers.Uploaded(""))) fs::remove(e.path());
    const std::size_t mailsBefore = servers.Mails().size();
    const ProcessResult r = kvd.Run();
    ASSERT_EQ(r.exitCode, 0) << c.settings << r.err;
    EXPECT_TRUE(std::regex_match(
        kvd.Log(), std::regex(BlockPattern(UploadedLines({AnySummary("complete")})))))
        << c.settings << kvd.Log();
    const std::string archiveName = ArchiveFileName(c.suffix);
    const fs::path local = kvd / "archive" / archiveName;
    const std::string index = archiveName + ".index.gz" + (c.encrypted ? ".age" : "");
    EXPECT_EQ(ArchiveFolder(), (std::vector<std::string>{archiveName, index, index + ".md5", archiveName + ".md5",
                                                         ArchiveFileName(".txt"), "e2e.proven"}))
        << c.settings << "nothing else written but the digest, the index and the record of the proven copy";
    EXPECT_EQ(ReadFile(servers.Uploaded(archiveName + ".md5")), ReadFile(local.string() + ".md5")) << c.settings;
    ASSERT_TRUE(fs::exists(servers.Uploaded(archiveName))) << c.settings;
    EXPECT_EQ(ReadFile(servers.Uploaded(archiveName)), ReadFile(local)) << c.settings;
    fs::path tarFile = local;
    if (c.encrypted) {
      const ProcessResult plain = RunProcess({"age", "--decrypt", "--identity", key.secretFile(), local.string()});
      ASSERT_EQ(plain.exitCode, 0) << plain.err;
      tarFile = kvd.folder().parent_path() / "decrypted.tar";
      WriteFile(tarFile, plain.out);
    }
    EXPECT_EQ(ArchiveMembers(tarFile), selected) << c.settings;
    const auto mails = servers.Mails();
    ASSERT_EQ(mails.size(), mailsBefore + 3) << c.settings;
    const std::string expectedUpload = " een file gegenereerd met de naam " + archiveName + ", size: " +
                                       std::to_string(fs::file_size(local)) + " bytes en MD5: " + Md5Hex(local);
    const Mail upload = ParseMail(mails[mailsBefore + 1]);
    EXPECT_TRUE(upload.body.ends_with(expectedUpload)) << upload.body << "\nexpected end: " << expectedUpload;
  }
}

// A run stopped after the settings were read: its log ends in the error, and
// the mails are the start mail, those of the steps done, and the failure mail.
void ExpectFailureMail(const std::vector<std::string>& mails, const std::string& message) {
  ASSERT_FALSE(mails.empty());
  const Mail failed = ParseMail(mails.back());
  EXPECT_TRUE(std::regex_match(failed.subject, std::regex(R"(\d{12} Backup failed: e2e)"))) << failed.subject;
  EXPECT_TRUE(failed.body.starts_with("Op e2e is op ")) << failed.body;
  EXPECT_TRUE(failed.body.ends_with(" de backup mislukt: " + message)) << failed.body << "\nexpected: " << message;
  for (const auto& mail : mails) EXPECT_EQ(mail.find("Backup completed"), std::string::npos);
}

// The refusal of a value ("[ftp] password") that holds a control character.
std::string ControlRefusal(const std::string& key) {
  return key + " must not hold control characters (a tab, another byte below 32, or 127); the value is not shown: "
               "retype it";
}

// The report kvd prints on standard error for a run stopped by this error.
std::string Report(const std::string& message) {
  return "kvd: " + message + (static_cast<unsigned char>(message.back()) > '.' ? "." : "") + "\n";
}

void BackupRun::ExpectStoppedWhileArchiving(const ProcessResult& r, const std::string& message,
                                            std::size_t& mailsBefore) {
  EXPECT_EQ(r.exitCode, 1) << message;
  EXPECT_NE(r.err.find(Report(message)), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_match(
      kvd.Log(),
      std::regex(BlockPattern(ListedLines({"Archiving files.", "Error: " + message, AnySummary("failed")})))))
      << kvd.Log();
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), mailsBefore + 2) << "start and failure mails only";
  ExpectFailureMail(mails, message);
  mailsBefore = mails.size();
}

std::string Which(const std::string& program) {
  const std::string out = RunProcess({"which", program}).out;
  return out.substr(0, out.find('\n'));
}

// Fills a folder for PATH with only these programs of the system's.
void LinkPrograms(const fs::path& bin, const std::vector<std::string>& names) {
  for (const auto& name : names) fs::create_symlink(Which(name), bin / name);
}

void WriteProgram(const fs::path& file, const std::string& text) {
  WriteFile(file, text);
  fs::permissions(file, fs::perms::owner_all);
}

TEST_F(BackupRun, AnArchiverThatFailsStopsBeforeTheDigest) {
  WriteIni(data.string(), servers.smtpPort);
  struct Case {
    const char* standIn;  // "tar" first on PATH; empty: no tar at all
    const char* message;
  } cases[] = {
      {"", "Archiving failed: the archiver could not be started (File not found)"},
      {"#!/bin/sh\necho partial > \"${4#--file=}\"\nexit 2\n",
       "Archiving failed: the archiver ended with exit status 2"},
      {"#!/bin/sh\necho partial > \"${4#--file=}\"\nkill -KILL $$\n",
       "Archiving failed: the archiver was ended by signal 9"},
  };
  std::size_t mailsBefore = 0;
  for (const Case& c : cases) {
    TempDir bin;
    LinkPrograms(bin.path(), {"ftp", "wget"});
    if (*c.standIn) WriteProgram(bin / "tar", c.standIn);
    fs::remove(kvd / "log" / "kvd.log");
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedWhileArchiving(kvd.Run({{"PATH", bin.str()}}), c.message, mailsBefore));
    EXPECT_TRUE(fs::is_empty(servers.Uploaded(""))) << "nothing uploaded";
  }
  EXPECT_EQ(servers.HttpRequests(), "");
}

TEST_F(BackupRun, ACompressorChosenButMissingStopsTheRun) {
  WriteIni(data.string(), servers.smtpPort, "compressor=pigz\n");
  TempDir bin;
  LinkPrograms(bin.path(), {"tar", "gzip", "ftp", "wget"});
  const ProcessResult r = kvd.Run({{"PATH", bin.str()}});
  EXPECT_EQ(r.exitCode, 1);
  const std::string message = "Archiving failed: the compressor pigz was not found";
  EXPECT_NE(kvd.Log().find("Archiving files.\nError: " + message + "\nSummary: "), std::string::npos)
      << kvd.Log();
  ExpectFailureMail(servers.Mails(), message);
}

TEST_F(BackupRun, AnEncryptedRunThatCannotEncryptOrWhoseToolFailsStopsWithNothingSent) {
  const KeyPair key;
  fs::create_directories(kvd / "keys");
  WriteFile(kvd / "keys" / "backup.txt", key.publicKey);
  WriteFile(kvd / "keys" / "comments.txt", "# the key goes here\n\n");
  fs::copy_file(key.secretFile(), kvd / "keys" / "secret.txt");
  const std::string secretRefusal =
      "Archiving failed: the recipients file keys/secret.txt holds a secret key; only public keys belong on the "
      "machine being backed up (keep the secret key elsewhere)";
  struct Case {
    const char* recipients;
    const char* tar;  // a stand-in for tar; empty: GNU tar
    const char* age;  // a stand-in for age; empty: the real one; "-": none at all
    std::string message;
  } cases[] = {
      {"keys/none.txt", "", "", "Archiving failed: the recipients file keys/none.txt was not found"},
      {"keys/comments.txt", "", "", "Archiving failed: the recipients file keys/comments.txt holds no public key"},
      {"keys/secret.txt", "", "", secretRefusal},
      {"keys/backup.txt", "", "-", "Archiving failed: the encryption tool age was not found"},
      // Half-way: it has read some and written some.
      {"keys/backup.txt", "", "#!/bin/sh\nhead -c 1000 >/dev/null\nprintf 'age-encryption.org/v1'\nexit 1\n",
       "Archiving failed: the encryption tool age ended with exit status 1"},
      {"keys/backup.txt", "", "#!/bin/sh\nhead -c 1000 >/dev/null\nkill -KILL $$\n",
       "Archiving failed: the encryption tool age was ended by signal 9"},
      {"keys/backup.txt", "#!/bin/sh\nprintf 'the start of an archive'\nexit 2\n", "",
       "Archiving failed: the archiver ended with exit status 2"},
  };
  std::size_t mailsBefore = 0;
  for (const Case& c : cases) {
    WriteIni(data.string(), servers.smtpPort, std::string("encrypt_to=") + c.recipients + "\n");
    TempDir bin;
    LinkPrograms(bin.path(), {"gzip", "ftp", "wget"});
    if (*c.tar) WriteProgram(bin / "tar", c.tar);
    else LinkPrograms(bin.path(), {"tar"});
    if (std::string(c.age) == "") LinkPrograms(bin.path(), {"age"});
    else if (std::string(c.age) != "-") WriteProgram(bin / "age", c.age);
    fs::remove(kvd / "log" / "kvd.log");
    fs::remove_all(kvd / "archive");
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedWhileArchiving(kvd.Run({{"PATH", bin.str()}}), c.message, mailsBefore));
    EXPECT_EQ(ArchiveFolder(), std::vector<std::string>{ArchiveFileName(".txt")})
        << c.message << ": no archive, whole or partial, encrypted or not";
    EXPECT_TRUE(fs::is_empty(servers.Uploaded(""))) << "nothing uploaded";
  }
  EXPECT_EQ(servers.HttpRequests(), "");
}

TEST_F(BackupRun, AFileGoneBeforeTarReadsItIsLeftOut) {
  WriteIni(data.string(), servers.smtpPort);
  TempDir bin;
  LinkPrograms(bin.path(), {"ftp", "wget", "gzip"});
  // The list is written by now; the file vanishes just before tar runs.
  WriteProgram(bin / "tar", "#!/bin/sh\n/bin/rm '" + (data / "new file.txt").string() + "'\nexec " + Which("tar") +
                                " \"$@\"\n");
  const ProcessResult r = kvd.Run({{"PATH", bin.str()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("new file.txt"), std::string::npos) << "tar's warning: " << r.err;
  const std::string archiveName = ArchiveFileName();
  selected.erase((data / "new file.txt").string());
  EXPECT_EQ(ArchiveMembers(kvd / "archive" / archiveName), selected);
  EXPECT_EQ(ReadFile(servers.Uploaded(archiveName)), ReadFile(kvd / "archive" / archiveName));
  EXPECT_NE(kvd.Log().find("Done sending archive\nSummary: "), std::string::npos) << kvd.Log();
  EXPECT_EQ(servers.Mails().size(), 3u);
}

TEST_F(BackupRun, AnUploadThatDidNotArriveIsAFailedRunEverywhere) {
  TempDir noFtp;
  LinkPrograms(noFtp.path(), {"tar", "gzip", "wget"});
  const std::string server = "server=127.0.0.1 " + servers.ftpPort + "\n";
  struct Case {
    std::string ftp;  // the [ftp] section
    std::string path;
    std::string message;
  } cases[] = {
      {server + "user=backup\npassword=wrong-s3cret\nfolder=kvd\n", "", "Upload failed: 530 Authentication failed."},
      {server + "user=backup\npassword=s3cret\nfolder=missing\n", "", "Upload failed: 550 No such file or directory."},
      {server + "user=backup\npassword=s3cret\nfolder=locked\n", "", "Upload failed: 550 Not enough privileges."},
      {"server=127.0.0.1 9\nuser=backup\npassword=s3cret\nfolder=kvd\n", "",
       "Upload failed: Can't connect to `127.0.0.1:9': Connection refused"},
      {server + "user=backup\npassword=s3cret\nfolder=kvd\n", noFtp.str(),
       "Upload failed: the FTP client could not be started (File not found)"},
  };
  std::size_t mailsBefore = 0;
  for (const Case& c : cases) {
    WriteIni(data.string(), servers.smtpPort, "", c.ftp);
    fs::remove(kvd / "log" / "kvd.log");
    const ProcessResult r = c.path.empty() ? kvd.Run() : kvd.Run({{"PATH", c.path}});
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(Report(c.message)), std::string::npos) << r.err;
    const std::string log = kvd.Log();
    const std::string sending = "Sending archive to " + c.ftp.substr(7, c.ftp.find('\n') - 7);
    EXPECT_TRUE(std::regex_match(
        log, std::regex(BlockPattern(ListedLines(
                 {"Archiving files.", "Done archiving files.", sending, "Error: " + c.message, AnySummary("failed")})))))
        << log;
    const auto mails = servers.Mails();
    ASSERT_EQ(mails.size(), mailsBefore + 3) << "start, upload and failure mails";
    ExpectFailureMail(mails, c.message);
    mailsBefore = mails.size();
    EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
    EXPECT_EQ(servers.HttpRequests(), "") << "the hook announces success only";
    for (const auto& text : std::vector<std::string>{log, r.err, r.out}) {
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
    for (const auto& mail : mails) EXPECT_EQ(mail.find("s3cret"), std::string::npos) << mail;
  }
  EXPECT_TRUE(fs::is_empty(servers.Uploaded("")));
  EXPECT_EQ(servers.FilesOutsideKvd(), std::vector<std::string>{}) << "no stray copy in the login folder";
}

// An FTP server that makes one fault a real one will not
// (tests/upload/scripted_ftp_server.py), serving a login folder with the
// remote folder kvd in it.
class ScriptedFtp {
 public:
  explicit ScriptedFtp(const std::string& fault) {
    fs::create_directories(dir_ / "home" / "kvd");
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kPython, ScriptPath("upload/scripted_ftp_server.py"), (dir_ / "home").string(),
                                 (dir_ / "port").string(), (dir_ / "commands.log").string(), fault},
        std::map<std::string, std::string>{}, (dir_ / "out").string());
    port = WaitForFile(dir_ / "port", 20s);
    if (port.empty()) throw std::runtime_error("the scripted FTP server did not start: " + ReadFile(dir_ / "out"));
  }

  // Every file the server holds: its path below the login folder and size.
  std::map<std::string, std::uintmax_t> Holdings() const {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "home")) {
      if (e.is_regular_file()) files[fs::relative(e.path(), dir_ / "home").string()] = e.file_size();
    }
    return files;
  }
  std::string Commands() const { return ReadFile(dir_ / "commands.log"); }
  // A file below the login folder.
  fs::path File(const std::string& relative) const { return dir_ / "home" / relative; }

  std::string port;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(BackupRun, TheUploadCountsOnlyWithEveryByteInTheRemoteFolder) {
  // An archive big enough to be cut off in the middle: bytes that do not pack.
  std::mt19937 bytes(20);
  std::string noise(3 * 1000 * 1000, '\0');
  for (char& c : noise) c = static_cast<char>(bytes());
  WriteFile(data / "noise.bin", noise);
  // What the server holds in kvd: the archive under its final name, or
  // only NAME.part (never renamed), or nothing.
  enum Held { kFinal, kPart, kNothing };
  struct Case {
    const char* fault;
    const char* folder;
    // The reason after "Upload failed: "; "M" stands for the archive's size.
    // Empty: the run succeeds with the warning.
    std::string reason;
    Held held;
  } cases[] = {
      {"cut=114688", "kvd", "the server holds 114688 of M bytes", kPart},
      {"cut=0", "kvd", "the server holds 0 of M bytes", kPart},
      {"size=2999999", "kvd", "the server holds 2999999 of M bytes", kPart},
      {"nosize", "kvd", "", kFinal},
      // The server takes any account; the script gives only its empty guard line.
      {"account", "kvd", "the server asks for an account, which kvd does not give: 332 Need account for login.", kPart},
      {"pass331", "kvd", "the server asks for a password again after the password: 331 Send password again.", kPart},
      {"norename", "kvd", "the server refused the rename: 550 Permission denied.", kPart},
      {"none", "missing", "550 No such file or directory.", kNothing},
  };
  std::size_t mailsBefore = 0;
  std::string hookCalls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScriptedFtp ftp(c.fault);
    WriteIni(data.string(), servers.smtpPort, "",
             "server=127.0.0.1 " + ftp.port + "\nuser=backup\npassword=s3cret\nfolder=" + c.folder + "\n");
    fs::remove(kvd / "log" / "kvd.log");
    const ProcessResult r = kvd.Run();
    const std::string archiveName = ArchiveFileName();
    const std::uintmax_t size = fs::file_size(kvd / "archive" / archiveName);
    ASSERT_GT(size, 2500000u);
    std::string reason = c.reason;
    if (const std::size_t m = reason.find(" M "); m != std::string::npos) reason.replace(m + 1, 1, std::to_string(size));
    const std::string sending = "Sending archive to 127.0.0.1 " + ftp.port + "\n";
    const auto all = servers.Mails();
    const std::vector<std::string> mails(all.begin() + static_cast<std::ptrdiff_t>(std::min(mailsBefore, all.size())),
                                         all.end());
    mailsBefore = all.size();
    if (reason.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const std::string warning =
          "the size of the uploaded archive could not be checked (502 Command not implemented.); the upload "
          "counts on the server's completion reply";
      EXPECT_NE(r.err.find("kvd: warning: " + warning + "\n"), std::string::npos) << r.err;
      // The digest file, the index and its digest file beside the archive
      // are stored the same way.
      EXPECT_NE(kvd.Log().find(sending + "Warning: " + warning + "\nDone sending archive\nWarning: " + warning +
                               "\nWarning: " + warning + "\nWarning: " + warning + "\nSummary: "),
                std::string::npos)
          << kvd.Log();
      ASSERT_EQ(mails.size(), 3u);
      EXPECT_NE(mails.back().find("Backup completed: e2e"), std::string::npos);
      hookCalls += "/done?run=e2e\n";
    } else {
      const std::string message = "Upload failed: " + reason;
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(Report(message)), std::string::npos) << r.err;
      EXPECT_NE(kvd.Log().find(sending + "Error: " + message + "\nSummary: "), std::string::npos)
          << kvd.Log();
      ASSERT_EQ(mails.size(), 3u) << "start, upload and failure mails";
      ExpectFailureMail(mails, message);
    }
    EXPECT_EQ(servers.HttpRequests(), hookCalls) << "the hook after a proven upload only";

    // Nothing outside the remote folder, ever; there the archive or the part
    // the server kept.
    const auto held = ftp.Holdings();
    for (const auto& [path, bytes] : held) EXPECT_TRUE(path.starts_with("kvd/")) << path;
    const std::string stored = "kvd/" + archiveName + (c.held == kPart ? ".part" : "");
    if (c.held == kNothing) {
      EXPECT_TRUE(held.empty());
    } else {
      // With the archive proven, its digest file and index beside it.
      EXPECT_EQ(held.size(), reason.empty() ? 4u : 1u);
      if (reason.empty()) {
        EXPECT_EQ(held.count("kvd/" + archiveName + ".md5"), 1u);
        EXPECT_EQ(held.count("kvd/" + archiveName + ".index.gz"), 1u);
        EXPECT_EQ(held.count("kvd/" + archiveName + ".index.gz.md5"), 1u);
      }
      const std::uintmax_t bytes = std::string(c.fault).starts_with("cut=") ? std::stoul(std::string(c.fault).substr(4)) : size;
      EXPECT_EQ(held.count(stored) ? held.at(stored) : bytes + 1, bytes);
    }
    // Binary mode before the store, and no script line taken for an answer.
    const std::string commands = ftp.Commands();
    EXPECT_LT(commands.find("TYPE I\n"), commands.find("STOR ")) << commands;
    for (std::size_t at = commands.find("ACCT"); at != std::string::npos; at = commands.find("ACCT", at + 1)) {
      EXPECT_EQ(commands.compare(at, 6, "ACCT \n"), 0) << commands;
    }
    EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  }
}

// A scheduler that ignores SIGCHLD passes that on through exec: the system
// would collect tar itself, and its failure would read as exit status 0.
TEST_F(BackupRun, AToolsEndIsReadAlsoUnderAParentThatIgnoresSigchld) {
  WriteIni(data.string(), servers.smtpPort);
  TempDir bin;
  LinkPrograms(bin.path(), {"ftp", "wget"});
  WriteProgram(bin / "tar", "#!/bin/sh\necho partial > \"${4#--file=}\"\nexit 2\n");
  const ProcessResult r = kvd.Run(
      {{"PATH", bin.str()}},
      {kPython, "-c",
       "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])"});
  const std::string message = "Archiving failed: the archiver ended with exit status 2";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(Report(message)), std::string::npos) << r.err;
  EXPECT_NE(kvd.Log().find("Archiving files.\nError: " + message + "\nSummary: "), std::string::npos)
      << kvd.Log();
  ExpectFailureMail(servers.Mails(), message);
  EXPECT_TRUE(fs::is_empty(servers.Uploaded("")));
}

TEST_F(BackupRun, ASilentFtpServerEndsTheRunAfterTheTimeout) {
  SilentListener silent;
  WriteIni(data.string(), servers.smtpPort, "",
           "server=127.0.0.1 " + std::to_string(silent.Port()) + "\nuser=backup\npassword=s3cret\ntimeout=5\n");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = kvd.Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
  EXPECT_EQ(r.exitCode, 1);
  const std::string message =
      "Upload failed: no reply or progress from the FTP server for 5 seconds; the FTP client was stopped";
  EXPECT_NE(kvd.Log().find("Error: " + message + "\nSummary: "), std::string::npos) << kvd.Log();
  ExpectFailureMail(servers.Mails(), message);
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  // kvd is gone, so an ftp it left behind would still run on its own.
  EXPECT_FALSE(ToolRunsIn("ftp", kvd.folder()));
}

TEST_F(BackupRun, FailedMailsAndAFailedHookAreWarningsOnly) {
  // Nothing listens on port 1 for mail, nor on the hook's port 9.
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\nwget=-q --tries=1 http://127.0.0.1:9/\n"
               "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n"
               "[smtp]\nserver=127.0.0.1\nport=1\n");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string archiveName = ArchiveFileName();
  ASSERT_FALSE(archiveName.empty());
  EXPECT_EQ(ReadFile(servers.Uploaded(archiveName)), ReadFile(kvd / "archive" / archiveName));
  // Each warning is a log line where it happened, as on standard error.
  const std::string refused = " notification not sent: Socket Error # 10061 Connection refused.";
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Warning: start" + refused,
                                          "Creating folder structure map.",
                                          "Done. Folder structure map contains 2 item(s).",
                                          "Creating list of files to be archived.",
                                          "Done. List contains 3 item(s)", "Archiving files.",
                                          "Done archiving files.", "Warning: upload" + refused,
                                          "Sending archive to 127.0.0.1 " + servers.ftpPort,
                                          "Done sending archive", "Warning: completion" + refused,
                                          "Warning: the completion hook ended with exit status 4", AnySummary("complete")}))))
      << kvd.Log();
  for (const char* what : {"start", "upload", "completion"}) {
    EXPECT_NE(r.err.find(std::string("kvd: warning: ") + what +
                         " notification not sent: Socket Error # 10061 Connection refused."),
              std::string::npos)
        << r.err;
  }
  EXPECT_NE(r.err.find("kvd: warning: the completion hook ended with exit status 4\n"), std::string::npos) << r.err;
  EXPECT_TRUE(servers.Mails().empty());
}

TEST_F(BackupRun, MissingRootFolderStopsAfterTheStartMail) {
  const std::string missing = (data / "not there").string();
  WriteIni(missing, servers.smtpPort);
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvd: Error setting path: \"" + missing + "\"\n");
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Creating folder structure map.",
                                          "Error: Error setting path: \"" + missing + "\"", AnySummary("failed")}))))
      << kvd.Log();
  const auto mails = servers.Mails();
  EXPECT_EQ(mails.size(), 2u);
  ExpectFailureMail(mails, "Error setting path: \"" + missing + "\"");
}

// A control character in a value that the ftp client's script or curl's
// configuration would take stops the run at its start: no start mail or
// hook, no walk, no script, no archive; only the failure mail, which like
// the log and the report names the key and never shows the value.
TEST_F(BackupRun, AControlCharacterInAScriptValueStopsTheRunAtItsStart) {
  WriteIni(data.string(), servers.smtpPort, "",
           "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=hunter2\x7fs3cret\nfolder=kvd\n");
  const ProcessResult r = kvd.Run();
  const std::string message = ControlRefusal("[ftp] password");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Report(message));
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Error: " + message,
                                                                   AnySummary("failed")}))))
      << kvd.Log();
  const auto mails = servers.Mails();
  EXPECT_EQ(mails.size(), 1u) << "no start mail";
  ExpectFailureMail(mails, message);
  EXPECT_EQ(ArchiveFolder(), std::vector<std::string>{});
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  std::vector<std::string> texts{r.out, r.err, kvd.Log()};
  texts.insert(texts.end(), mails.begin(), mails.end());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
}

// tar's argument string is split by the Windows rules, where a quote in the
// name would end the archive's name inside it: refused at the door, by the
// run and by --check alike, with the archive names of every other name as
// they were.
TEST_F(BackupRun, ANameWithADoubleQuoteIsRefusedAtTheStartAndByTheCheck) {
  WriteIni(data.string(), servers.smtpPort);
  std::string ini = ReadFile(kvd / "kvd.ini");
  ini.replace(ini.find("name=e2e"), 8, "name=my\"db");
  kvd.WriteIni(ini);
  const std::string message = "[settings] name my\"db must not hold a double quote (\"): tar's arguments would "
                              "split at it";
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Report(message));
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Error: " + message,
                                                                   AnySummary("failed")}))))
      << kvd.Log();
  EXPECT_EQ(ArchiveFolder(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(servers.Uploaded("")));

  const ProcessResult check = kvd.Run({}, {}, {"--check"});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("\nsettings: " + message + "\n"), std::string::npos) << check.out;
}

TEST_F(BackupRun, ArchiveFolderThatCannotBeWrittenStopsAtTheList) {
  WriteIni(data.string(), servers.smtpPort);
  WriteFile(kvd / "archive", "a file where the archive folder belongs");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("kvd: Invalid filename: \"" + (kvd / "archive").string() +
                        R"(/\d{4}\.\d\d\.\d\d-e2e\.txt"\n)")))
      << r.err;
  // The error line names the list file like the report does.
  const std::string listFile = r.err.substr(std::string("kvd: Invalid filename: ").size());
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern({"Configuration file found.", "Creating folder structure map.",
                                          "Done. Folder structure map contains 2 item(s).",
                                          "Creating list of files to be archived.",
                                          "Error: Invalid filename: " +
                                              listFile.substr(0, listFile.size() - 1), AnySummary("failed")}))))
      << kvd.Log();
}

TEST_F(BackupRun, SecondRunOnTheSameDayReplacesListAndArchive) {
  WriteIni(data.string(), servers.smtpPort);
  ASSERT_EQ(kvd.Run().exitCode, 0);
  const std::string archiveName = ArchiveFileName();
  fs::remove(data / "new file.txt");
  ASSERT_EQ(kvd.Run().exitCode, 0);
  const std::string log = kvd.Log();
  const std::regex block(BlockPattern(UploadedLines({AnySummary("complete")}, "2")));
  const std::size_t second = log.find("--- Start of log", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_TRUE(std::regex_match(log.substr(second), block)) << log;
  selected.erase((data / "new file.txt").string());
  EXPECT_EQ(ArchiveMembers(kvd / "archive" / archiveName), selected);
  const std::string list = ReadFile(kvd / "archive" / (archiveName.substr(0, archiveName.size() - 7) + ".txt"));
  EXPECT_EQ(list.find("new file.txt"), std::string::npos) << list;
  EXPECT_EQ(ReadFile(servers.Uploaded(archiveName)), ReadFile(kvd / "archive" / archiveName));
}

// Mail over STARTTLS with a login, to a real server whose certificate
// comes from the test's own CA: the three mails arrive encrypted; a wrong
// password costs the mails but not the backup, and shows nowhere.
TEST_F(BackupRun, MailOverStartTlsWithALogin) {
  TempDir peerDir;
  BackgroundProcess peer({kPython, ScriptPath("mail/smtp_tls_peer.py"), peerDir.str()}, {},
                         (peerDir / "peer.log").string());
  const std::string ports = WaitForFile(peerDir / "ports", 30s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ports, m, std::regex("\"starttls_plain\": (\\d+)"))) << ReadFile(peerDir / "peer.log");
  const std::string port = m[1].str();

  for (const std::string password : {"s3cret-Pa55", "Wr0ng-pa55word"}) {
    const bool right = password == "s3cret-Pa55";
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n[ftp]\nserver=127.0.0.1 " +
                 servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n" +
                 "[smtp]\nserver=localhost\nport=" + port +
                 "\nsecurity=starttls\nuser=kvd-user\npassword=" + password + "\nca_file=" +
                 (peerDir / "ca.pem").string() + "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
    const std::size_t before = ReadFile(peerDir / "events.jsonl").size();
    const ProcessResult r = kvd.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(kvd.Log().find("Done sending archive\nSummary: "), std::string::npos) << kvd.Log();
    const std::string events = ReadFile(peerDir / "events.jsonl").substr(before);
    auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = events.find(what); at != std::string::npos; at = events.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("\"event\": \"DATA\", \"tls\": true"), right ? 3u : 0u) << events;
    EXPECT_EQ(count("\"success\": false"), right ? 0u : 3u) << events;
    EXPECT_EQ(count("\"tls\": false, \"mechanism\""), 0u) << "a login in the clear: " << events;
    for (const std::string& text : {r.out, r.err, kvd.Log()}) {
      EXPECT_EQ(text.find(password), std::string::npos);
    }
  }
}

// A whole run in the background, stopped by a signal in one of its steps.
class SignalledRun {
 public:
  // settings: more lines for the [settings] section.
  SignalledRun(int ftpThrottle, std::size_t bigFileBytes, const std::string& settings = "") : servers(ftpThrottle) {
    fs::create_directories(data);
    WriteFile(data / "small.txt", "small\n");
    // Random bytes: gzip cannot make them smaller, nor handle them fast.
    RunProcess({"sh", "-c", "head -c " + std::to_string(bigFileBytes) + " /dev/urandom > '" + (data / "big.bin").string() + "'"});
    kvd.WriteIni("[settings]\nname=sig\nfolder=" + data.string() + "\ndays=3\nwget=-q -O /dev/null http://127.0.0.1:" +
                 servers.httpPort + "/done\n" + settings + "[ftp]\nserver=127.0.0.1 " + servers.ftpPort +
                 "\nuser=backup\npassword=s3cret\nfolder=kvd\ntimeout=30\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\n");
  }

  // The step a run is in shows in the files it makes (the log is written
  // in pieces): a growing archive, or an upload arriving on the server.
  bool Archiving() const { return Growing(kvd / "archive", ".tar.gz"); }
  bool Encrypting() const { return Growing(kvd / "archive", ".age"); }
  bool Uploading() const { return Growing(servers.Uploaded(""), ".part"); }

  // Starts kvd (behind prefix, e.g. nohup) and sends it the signal once the
  // run is in the step, plus a moment.
  int RunAndSignalIn(bool (SignalledRun::*step)() const, int signalNumber,
                     const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back((kvd / "kvd").string());
    BackgroundProcess run(argv, {{"LC_ALL", "C"}}, (kvd.folder().parent_path() / "kvd.out").string());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(this->*step)() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(signalNumber);
    const int exitCode = run.Wait(60s);
    stopTime = std::chrono::steady_clock::now() - signalled;
    return exitCode;
  }

  // A file whose name ends in ending (the index beside the archive ends
  // in ".index.gz") that is not empty.
  static bool Growing(const fs::path& folder, const std::string& ending) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().filename().string().ends_with(ending) && e.file_size(ec) > 0) return true;
    }
    return false;
  }

  std::string Output() const { return ReadFile(kvd.folder().parent_path() / "kvd.out"); }

  KvdInstall kvd;
  Servers servers;
  fs::path data = kvd.folder().parent_path() / "data";
  std::chrono::steady_clock::duration stopTime{};
};

TEST(TerminateRequest, StopsTarAndNothingFollows) {
  SignalledRun run(0, 400 * 1000 * 1000);
  EXPECT_EQ(run.RunAndSignalIn(&SignalledRun::Archiving, SIGTERM), 1) << run.Output();
  EXPECT_LT(run.stopTime, 10s);
  const std::string log = run.kvd.Log();
  EXPECT_NE(log.find("Archiving files.\nError: Stopped by a terminate request\nSummary: "), std::string::npos)
      << log;
  EXPECT_NE(run.Output().find("kvd: Stopped by a terminate request.\n"), std::string::npos) << run.Output();
  EXPECT_EQ(run.servers.Mails().size(), 1u) << "the start mail only: no upload mail, no failure mail";
  EXPECT_TRUE(fs::is_empty(run.servers.Uploaded("")));
  EXPECT_FALSE(ToolRunsIn("tar", run.kvd.folder())) << "tar was stopped";
  for (const auto& e : fs::directory_iterator(run.kvd / "archive")) {
    EXPECT_EQ(e.path().extension(), ".txt") << "the cut archive is gone: " << e.path();
  }
}

TEST(TerminateRequest, StopsEveryToolOfTheEncryptingPipeline) {
  const KeyPair key;
  SignalledRun run(0, 400 * 1000 * 1000, "encrypt_to=recipients.txt\n");
  WriteFile(run.kvd / "recipients.txt", key.publicKey);
  EXPECT_EQ(run.RunAndSignalIn(&SignalledRun::Encrypting, SIGTERM), 1) << run.Output();
  EXPECT_LT(run.stopTime, 10s);
  const std::string log = run.kvd.Log();
  EXPECT_NE(log.find("Archiving files.\nError: Stopped by a terminate request\nSummary: "), std::string::npos)
      << log;
  EXPECT_EQ(run.servers.Mails().size(), 1u) << "the start mail only: no upload mail, no failure mail";
  EXPECT_TRUE(fs::is_empty(run.servers.Uploaded("")));
  for (const auto& e : fs::directory_iterator(run.kvd / "archive")) {
    EXPECT_EQ(e.path().extension(), ".txt") << "the partial archive is gone: " << e.path();
  }
  for (const char* tool : {"tar", "gzip", "pigz", "age"}) EXPECT_FALSE(ToolRunsIn(tool, run.kvd.folder())) << tool;
}

TEST(TerminateRequest, StopsTheUploadAndTheScriptGoes) {
  SignalledRun run(2 * 1000 * 1000, 20 * 1000 * 1000);
  EXPECT_EQ(run.RunAndSignalIn(&SignalledRun::Uploading, SIGTERM), 1) << run.Output();
  EXPECT_LT(run.stopTime, 10s);
  const std::string log = run.kvd.Log();
  EXPECT_NE(log.find("\nError: Stopped by a terminate request\nSummary: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Done sending archive"), std::string::npos) << log;
  EXPECT_EQ(SecretFilesIn(run.kvd.folder()), std::vector<std::string>{});
  EXPECT_EQ(run.servers.Mails().size(), 2u) << "start and upload mails; no completion, no failure mail";
  EXPECT_EQ(run.servers.HttpRequests(), "");
  EXPECT_FALSE(ToolRunsIn("ftp", run.kvd.folder())) << "ftp was stopped";
}


// kvd started with descriptor 7 open and under a flock wrapper, whose lock
// it inherits: no tool gets either, and a kill -9 of kvd mid-upload takes
// the ftp client with it, so the lock is free again at once.
TEST(ToolsBoundToTheRun, NoToolHoldsAnInheritedDescriptorNorOutlivesAKilledRun) {
  const KeyPair key;
  SignalledRun run(2 * 1000 * 1000, 20 * 1000 * 1000, "encrypt_to=recipients.txt\n");
  WriteFile(run.kvd / "recipients.txt", key.publicKey);
  // Each tool notes the descriptors from 3 to 9 it was started with, then
  // becomes the real tool.
  TempDir bin;
  const fs::path seen = bin / "seen.log";
  for (const char* tool : {"tar", "age", "ftp"}) {
    WriteFile(bin / tool, "#!/bin/sh\nfor n in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && echo \"" + std::string(tool) +
                              " holds $n\" >> '" + seen.string() + "'; done\necho " + tool + " >> '" +
                              seen.string() + "'\nexec " + Which(tool) + " \"$@\"\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  const fs::path lock = bin / "run.lock";
  const char* path = std::getenv("PATH");
  BackgroundProcess wrapped({"flock", lock.string(), "sh", "-c", "exec \"$0\" 7>\"$1\"", (run.kvd / "kvd").string(),
                             (bin / "fd7").string()},
                            {{"LC_ALL", "C"}, {"PATH", bin.str() + ":" + (path ? path : "/usr/bin:/bin")}},
                            (run.kvd.folder().parent_path() / "kvd.out").string());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!run.Uploading() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(run.Uploading()) << run.Output();
  std::istringstream lines(ReadFile(seen));
  std::set<std::string> started;
  for (std::string line; std::getline(lines, line);) started.insert(line);
  EXPECT_EQ(started, (std::set<std::string>{"tar", "age", "ftp"})) << "only descriptors 0 to 2 reach a tool";

  const std::vector<int> kvdPids = ProcessesIn("kvd", run.kvd.folder());
  ASSERT_EQ(kvdPids.size(), 1u);
  ASSERT_FALSE(ProcessesIn("ftp", run.kvd.folder()).empty());
  kill(kvdPids[0], SIGKILL);
  wrapped.Wait(10s);
  bool gone = false;
  for (int i = 0; i < 20 && !gone; ++i) {
    gone = ProcessesIn("ftp", run.kvd.folder()).empty();
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "the ftp client still runs 2 s after kvd was killed";
  EXPECT_EQ(RunProcess({"flock", "-n", lock.string(), "true"}).exitCode, 0) << "nobody holds the lock";
}

TEST(TerminateRequest, AHangupIgnoredAtStartStaysIgnored) {
  SignalledRun run(4 * 1000 * 1000, 12 * 1000 * 1000);
  EXPECT_EQ(run.RunAndSignalIn(&SignalledRun::Uploading, SIGHUP, {"nohup"}), 0) << run.Output();
  EXPECT_NE(run.kvd.Log().find("Done sending archive\nSummary: "), std::string::npos) << run.kvd.Log();
  EXPECT_EQ(run.servers.Mails().size(), 3u);
}

TEST_F(BackupRun, ScriptLeftByAKilledRunIsDeletedFirstThingByTheNext) {
  WriteIni(data.string(), servers.smtpPort);
  // An ftp client that hangs, so the run can be killed while the script is there.
  TempDir bin;
  WriteFile(bin / "ftp", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
  fs::permissions(bin / "ftp", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  {
    BackgroundProcess run({(kvd / "kvd").string()},
                          {{"LC_ALL", "C"}, {"PATH", bin.str() + ":" + (path ? path : "/usr/bin:/bin")}});
    const std::string ftpPid = WaitForFile(bin / "ftp.pid", 60s);
    ASSERT_FALSE(ftpPid.empty());
    run.Signal(SIGKILL);
    run.Wait(10s);
    kill(std::stoi(ftpPid), SIGKILL);
  }
  const std::vector<std::string> left = SecretFilesIn(kvd.folder());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_NE(ReadFile(kvd / left[0]).find("s3cret"), std::string::npos);

  // Not even the upload step is needed: the next start removes it at once.
  fs::remove(kvd / "kvd.ini");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
}

// Secret files and private folders have names of their own per process. A
// run removes them (and the names of earlier versions) once the log's lock
// is its own, unless their owner holds its lock file: a second run refused
// by the log's lock, and a check going on, keep theirs. The number does not
// count: a kvd that ran as a container's first process left files of
// number 1, and 1 always runs.
TEST_F(BackupRun, LeftoversGoUnderTheLogsLockUnlessTheirOwnerHoldsItsLockFile) {
  fs::create_directories(kvd / "log");
  const std::string live = "curlconfig-" + std::to_string(getpid()) + ".txt";
  const std::string liveSlot = "s3config-" + std::to_string(getpid()) + "-2.txt";
  const std::vector<std::string> planted{"commandlist-999999999.txt", "commandlist-fetch-999999998.txt",
                                         "s3config-999999997-1.txt", "commandlist.txt", "curlconfig.txt",
                                         "commandlist-fetch-1.txt", "commandlist-session-1.txt",
                                         live, liveSlot};
  for (const std::string& name : planted) WriteFile(kvd / name, "password=s3cret\n");
  // The lock files of this test (a live owner) and of an ended process.
  WriteFile(kvd / "kvd-999999994.lock", "");
  const int ownLock = open((kvd / ("kvd-" + std::to_string(getpid()) + ".lock")).c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(ownLock, 0);
  ASSERT_EQ(flock(ownLock, LOCK_EX), 0);
  // A killed --verify's private folder with the archive it fetched, and a
  // live restore's; a folder of another name stays whatever it holds.
  const std::string liveFolder = "kvd-restore-" + std::to_string(getpid());
  for (const std::string folder : {"kvd-verify-999999996", "kvd-check-999999995-2", "kvd-verify-1", "kvd-verify-x"}) {
    fs::create_directory(kvd / folder);
    WriteFile(kvd / folder / "2026.12.16-e2e.tar.gz", "fetched");
  }
  fs::create_directory(kvd / liveFolder);
  WriteFile(kvd / liveFolder / "2026.12.16-e2e.tar.gz", "arriving");
  const std::vector<std::string> all = SecretFilesIn(kvd.folder());
  {
    const int log = open((kvd / "log" / "kvd.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ASSERT_EQ(flock(log, LOCK_EX), 0);
    EXPECT_EQ(kvd.Run().exitCode, 1) << "another run holds the log";
    EXPECT_EQ(SecretFilesIn(kvd.folder()), all) << "nothing removed without the lock";
    EXPECT_TRUE(fs::exists(kvd / "kvd-verify-999999996" / "2026.12.16-e2e.tar.gz"));
    close(log);
  }
  EXPECT_EQ(kvd.Run().exitCode, 0);
  EXPECT_EQ(SecretFilesIn(kvd.folder()), (std::vector<std::string>{live, liveSlot}))
      << "a process holding its lock keeps its files";
  for (const char* gone : {"kvd-verify-999999996", "kvd-check-999999995-2", "kvd-verify-1", "kvd-999999994.lock"}) {
    EXPECT_FALSE(fs::exists(kvd / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(kvd / "kvd-verify-x" / "2026.12.16-e2e.tar.gz"));
  EXPECT_TRUE(fs::exists(kvd / liveFolder / "2026.12.16-e2e.tar.gz")) << "a process holding its lock keeps its folder";
  EXPECT_TRUE(fs::exists(kvd / ("kvd-" + std::to_string(getpid()) + ".lock")));

  // Its owner gone, the lock is free: the next run takes the rest.
  close(ownLock);
  EXPECT_EQ(kvd.Run().exitCode, 0);
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(kvd / liveFolder));
  EXPECT_FALSE(fs::exists(kvd / ("kvd-" + std::to_string(getpid()) + ".lock")));
}

TEST_F(BackupRun, TheProgramsOwnArchiveFolderIsNeverPartOfTheBackup) {
  WriteIni(kvd.folder().string(), servers.smtpPort);
  ASSERT_EQ(kvd.Run().exitCode, 0);
  const ProcessResult r = kvd.Run();  // now with an earlier archive beside the new one
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Folder left out, it holds this program's archives: " + (kvd / "archive").string()),
            std::string::npos)
      << r.err;
  const std::set<std::string> members = ArchiveMembers(kvd / "archive" / ArchiveFileName());
  EXPECT_TRUE(members.contains((kvd / "kvd").string()));
  for (const auto& m : members) EXPECT_FALSE(m.starts_with((kvd / "archive").string())) << m;
}

TEST_F(BackupRun, ArchiveAndListArePrivateToTheirOwner) {
  if (!IsRoot() || !OnPath("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  WriteFile(data / "private.txt", "only root may read this\n");
  fs::permissions(data / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  selected.insert((data / "private.txt").string());
  // Every folder on the way is open to others, so only our own modes count;
  // an archive folder left wide by an earlier version is narrowed.
  fs::permissions(kvd.folder().parent_path(), fs::perms::all);
  fs::permissions(kvd.folder(), fs::perms::all);
  fs::create_directory(kvd / "archive");
  fs::permissions(kvd / "archive", fs::perms::all);
  WriteIni(data.string(), servers.smtpPort);
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string archiveName = ArchiveFileName();
  ASSERT_FALSE(archiveName.empty());
  const fs::path archive = kvd / "archive" / archiveName;
  const fs::path list = kvd / "archive" / (archiveName.substr(0, archiveName.size() - 7) + ".txt");
  EXPECT_EQ(ArchiveMembers(archive), selected);
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(kvd / "archive").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(archive).permissions(), ownerOnly);
  EXPECT_EQ(fs::status(list).permissions(), ownerOnly);

  auto readAsNobody = [](const fs::path& file) {
    std::vector<std::string> argv = kAsNobody;
    argv.insert(argv.end(), {"cat", file.string()});
    return RunProcess(argv);
  };
  // The check itself must work: nobody reads an open file here.
  WriteFile(kvd / "open.txt", "x");
  fs::permissions(kvd / "open.txt", fs::perms::owner_read | fs::perms::others_read);
  ASSERT_EQ(readAsNobody(kvd / "open.txt").exitCode, 0);
  for (const fs::path& file : {archive, list}) {
    const ProcessResult read = readAsNobody(file);
    EXPECT_NE(read.exitCode, 0) << file;
    EXPECT_EQ(read.out, "") << file;
  }
  // Even where the folder is opened later, the files themselves stay closed.
  fs::permissions(kvd / "archive", fs::perms::all);
  for (const fs::path& file : {archive, list}) EXPECT_NE(readAsNobody(file).exitCode, 0) << file;
}


// Archives of earlier nights beside the program and on the server: one of
// today (an earlier run), four older ones, and names that are not this
// backup's archives. Returns the names of the five archives, newest first.
std::vector<std::string> PlantOldArchives(const KvdInstall& kvd, const Servers& servers) {
  fs::create_directories(kvd / "archive");
  std::vector<std::string> archives;
  for (int day = 0; day <= 4; ++day) {
    const std::string stem = DayName(day) + "-e2e";
    archives.push_back(stem + ".tar.gz");
    for (const fs::path& file : {kvd / "archive" / (stem + ".tar.gz"), kvd / "archive" / (stem + ".txt"),
                                 servers.Uploaded(stem + ".tar.gz")}) {
      WriteFile(file, "night " + std::to_string(day));
    }
  }
  const std::vector<std::string> strangers{DayName(9) + "-e2e.tar.gz.part", DayName(9) + "-e2e2.tar.gz",
                                           DayName(9) + "-xe2e.tar.gz", "notes.txt"};
  for (const std::string& name : strangers) {
    WriteFile(kvd / "archive" / name, "keep me");
    WriteFile(servers.Uploaded(name), "keep me");
  }
  // The login folder above the remote folder is not the backup's.
  WriteFile(servers.InLoginFolder(archives[4]), "keep me");
  // The oldest archive was touched last (a copy, a restore): its time proves nothing.
  for (const fs::path& file : {kvd / "archive" / archives[4], servers.Uploaded(archives[4])}) {
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  return archives;
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BackupRun, KeepRemovesTheOldestArchivesOnBothSidesAfterTheProvenCopy) {
  const std::vector<std::string> archives = PlantOldArchives(kvd, servers);
  // The oldest has its digest file on both sides: it goes with its archive.
  WriteFile(servers.Uploaded(archives[4] + ".md5"), "x");
  WriteFile(kvd / "archive" / (archives[4] + ".md5"), "x");
  const std::string ftp = "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\nkeep=3\n";
  WriteIni(data.string(), servers.smtpPort, "keep=3\n", ftp);
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Five archives with tonight's: the newest three stay, oldest first out.
  const std::string& oldest = archives[4];
  const std::string& second = archives[3];
  EXPECT_TRUE(std::regex_match(
      kvd.Log(), std::regex(BlockPattern(UploadedLines(
                     {"Removed old archive kvd/" + oldest, "Removed old archive kvd/" + second,
                      "Removed old archive archive/" + oldest, "Removed old archive archive/" + second,
                      AnySummary("complete")})))))
      << kvd.Log();

  for (const std::string& gone : {oldest, second}) EXPECT_FALSE(fs::exists(servers.Uploaded(gone))) << gone;
  EXPECT_FALSE(fs::exists(servers.Uploaded(oldest + ".md5")));
  EXPECT_FALSE(fs::exists(kvd / "archive" / (oldest + ".md5")));
  EXPECT_EQ(FolderNames(servers.Uploaded("")).size(), 10u)
      << "three archives, tonight's digest and index with its digest, four strangers";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(servers.Uploaded(archives[i]))) << archives[i];
  EXPECT_EQ(ReadFile(servers.Uploaded(archives[0])), ReadFile(kvd / "archive" / archives[0]))
      << "tonight's copy replaced the earlier one of today";
  EXPECT_TRUE(fs::exists(servers.InLoginFolder(oldest)));

  const std::vector<std::string> local = FolderNames(kvd / "archive");
  for (const std::string& gone : {oldest, second}) {
    EXPECT_FALSE(fs::exists(kvd / "archive" / gone)) << gone;
    EXPECT_FALSE(fs::exists(kvd / "archive" / (gone.substr(0, gone.size() - 7) + ".txt"))) << "its list goes too";
  }
  EXPECT_EQ(local.size(), 14u) << "three archives, their lists, tonight's digest and index with its digest, four "
                                 "strangers and the record of the proven copy";
  EXPECT_EQ(servers.Mails().size(), 3u);
}

TEST_F(BackupRun, KeepRemovesNothingWhenTheUploadFails) {
  const std::vector<std::string> archives = PlantOldArchives(kvd, servers);
  const std::vector<std::string> localBefore = FolderNames(kvd / "archive");
  const std::vector<std::string> remoteBefore = FolderNames(servers.Uploaded(""));
  WriteIni(data.string(), servers.smtpPort, "keep=1\n",
           "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\nkeep=1\n");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(kvd.Log().find("Removed"), std::string::npos) << kvd.Log();
  EXPECT_EQ(FolderNames(servers.Uploaded("")), remoteBefore);
  // Tonight's archive and list are remade; nothing else changed.
  EXPECT_EQ(FolderNames(kvd / "archive"), localBefore);
  for (int day = 1; day <= 4; ++day) EXPECT_TRUE(fs::exists(kvd / "archive" / archives[day]));
}

// Archives of earlier nights, named by their days ago (negative: after
// today), in the archive folder and the remote folder; each holds its name.
void PlantArchives(const KvdInstall& kvd, const fs::path& remote, const std::vector<int>& daysAgo) {
  fs::create_directories(kvd / "archive");
  for (int day : daysAgo) {
    const std::string name = DayName(day) + "-e2e.tar.gz";
    WriteFile(kvd / "archive" / name, name);
    WriteFile(remote / name, name);
  }
}

// Retention's traps: a copy counted on the server's word alone, and a name
// dated after tonight (a clock once a year ahead), each leave every
// archive where it is and say why.
TEST_F(BackupRun, RetentionRemovesNothingWithoutAProvenCopyOrWithALaterDatedName) {
  struct Case {
    const char* what;
    bool sizeLess;            // the scripted server without SIZE; else the real one
    std::vector<int> planted;  // days ago
    std::vector<std::string> warnings;
  };
  const std::string later = DayName(-365) + "-e2e.tar.gz";
  const Case cases[] = {
      {"a server without SIZE", true, {1, 2, 3},
       {"old archives are kept: the server could not report the stored size, so tonight's copy is not "
        "proven and retention does not run"}},
      {"a name dated a year ahead", false, {-365, 1, 2, 3},
       {"Retention on the server: archives dated after today: " + later + "; check the clock",
        "Retention in the archive folder: archives dated after today: " + later + "; check the clock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kvd / "archive");
    fs::remove(kvd / "log" / "kvd.log");
    std::unique_ptr<ScriptedFtp> scripted;
    fs::path remote = servers.Uploaded("");
    std::string ftp = "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\nkeep=1\n";
    if (c.sizeLess) {
      scripted = std::make_unique<ScriptedFtp>("nosize");
      remote = scripted->File("kvd");
      ftp = "server=127.0.0.1 " + scripted->port + "\nuser=backup\npassword=s3cret\nfolder=kvd\nkeep=1\n";
    }
    for (const auto& e : fs::directory_iterator(remote)) fs::remove(e.path());
    PlantArchives(kvd, remote, c.planted);
    WriteIni(data.string(), servers.smtpPort, "keep=1\n", ftp);
    const ProcessResult r = kvd.Run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string log = kvd.Log();
    EXPECT_EQ(log.find("Removed"), std::string::npos) << log;
    for (const std::string& w : c.warnings) {
      EXPECT_NE(log.find("Warning: " + w + "\n"), std::string::npos) << log;
      EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
    }
    for (int day : c.planted) {
      const std::string name = DayName(day) + "-e2e.tar.gz";
      EXPECT_TRUE(fs::exists(kvd / "archive" / name)) << name;
      EXPECT_TRUE(fs::exists(remote / name)) << name;
    }
    EXPECT_TRUE(fs::exists(remote / (DayName(0) + "-e2e.tar.gz"))) << "tonight's copy is there";
  }
}

// keep=2: a run stopped while archiving one night, a good run the next. The
// stopped run leaves no cut archive that the good one would count, so the
// good archive of two nights ago stays.
TEST_F(BackupRun, ARunStoppedWhileArchivingLeavesNoCutArchiveForRetentionToCount) {
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  ASSERT_TRUE(fs::exists(faketime)) << "faketime is missing; scripts/setup.sh installs it";
  PlantArchives(kvd, servers.Uploaded(""), {2});
  WriteIni(data.string(), servers.smtpPort, "keep=2\n",
           "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\nkeep=2\n");
  // Yesterday's run: a tar that has written part of the archive when the
  // terminate request comes.
  const std::string yesterday = DayName(1) + "-e2e.tar.gz";
  {
    TempDir bin;
    LinkPrograms(bin.path(), {"ftp", "wget", "sleep"});
    WriteProgram(bin / "tar", "#!/bin/sh\necho cut > \"${4#--file=}\"\nexec sleep 30\n");
    BackgroundProcess run({(kvd / "kvd").string()},
                          {{"LC_ALL", "C"}, {"PATH", bin.str()}, {"LD_PRELOAD", faketime}, {"FAKETIME", "-1d"},
                           {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_FALSE(WaitForFile(kvd / "archive" / yesterday, 60s, &run).empty());
    run.Terminate();
    EXPECT_EQ(run.Wait(30s), 1);
  }
  EXPECT_FALSE(fs::exists(kvd / "archive" / yesterday)) << "no cut archive is left";

  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(kvd.Log().find("Removed"), std::string::npos) << kvd.Log();
  const std::vector<std::string> kept{DayName(2) + "-e2e.tar.gz", DayName(0) + "-e2e.tar.gz"};
  std::vector<std::string> local;
  for (const std::string& name : FolderNames(kvd / "archive")) {
    if (name.ends_with(".tar.gz")) local.push_back(name);
  }
  EXPECT_EQ(local, kept);
  std::vector<std::string> remote;
  for (const std::string& name : FolderNames(servers.Uploaded(""))) {
    if (name.ends_with(".tar.gz")) remote.push_back(name);
  }
  EXPECT_EQ(remote, kept);
}

// A kill -9 leaves no chance to remove the cut archive; the marker beside it
// tells the next run, which removes both and says so.
TEST_F(BackupRun, AnArchiveCutByAKillIsRemovedByTheNextRun) {
  WriteIni(data.string(), servers.smtpPort);
  const std::string name = DayName(0) + "-e2e.tar.gz";
  {
    TempDir bin;
    LinkPrograms(bin.path(), {"ftp", "wget", "sleep"});
    WriteProgram(bin / "tar", "#!/bin/sh\necho cut > \"${4#--file=}\"\nexec sleep 30\n");
    BackgroundProcess run({(kvd / "kvd").string()}, {{"LC_ALL", "C"}, {"PATH", bin.str()}});
    ASSERT_FALSE(WaitForFile(kvd / "archive" / name, 60s, &run).empty());
    run.Signal(SIGKILL);
    run.Wait(10s);
  }
  ASSERT_TRUE(fs::exists(kvd / "archive" / name));
  fs::remove(kvd / "kvd.ini");
  ASSERT_EQ(kvd.Run().exitCode, 0);
  EXPECT_NE(kvd.Log().find("---\nWarning: removed the unfinished archive archive/" + name +
                           " of a run that was killed\nConfiguration file not found."),
            std::string::npos)
      << kvd.Log();
  EXPECT_FALSE(fs::exists(kvd / "archive" / name));
  EXPECT_FALSE(fs::exists(kvd / "archive" / (name + ".unfinished")));
}

// The system ftp client stores to NAME.part and renames only a proven copy:
// a second run of the same day whose store is cut half-way leaves the first
// run's good copy under the final name.
TEST_F(BackupRun, ASecondRunOfTheDayCutHalfWayLeavesTheFirstRunsCopyOnTheServer) {
  std::mt19937 bytes(21);
  std::string noise(3 * 1000 * 1000, '\0');
  for (char& c : noise) c = static_cast<char>(bytes());
  WriteFile(data / "noise.bin", noise);
  ScriptedFtp ftp("cutlater=114688");
  WriteIni(data.string(), servers.smtpPort, "",
           "server=127.0.0.1 " + ftp.port + "\nuser=backup\npassword=s3cret\nfolder=kvd\n");
  const ProcessResult first = kvd.Run();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string name = ArchiveFileName();
  const std::string good = ReadFile(kvd / "archive" / name);
  ASSERT_EQ(ReadFile(ftp.File("kvd/" + name)), good);

  WriteFile(data / "new file.txt", "changed before the second run");
  const ProcessResult second = kvd.Run();
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(kvd.Log().find("Error: Upload failed: the server holds 114688 of "), std::string::npos) << kvd.Log();
  EXPECT_NE(ReadFile(kvd / "archive" / name), good) << "the second run made another archive";
  EXPECT_EQ(ReadFile(ftp.File("kvd/" + name)), good) << "the good copy is still there, whole";
  EXPECT_EQ(fs::file_size(ftp.File("kvd/" + name + ".part")), 114688u);
  const std::string commands = ftp.Commands();
  EXPECT_NE(commands.find("STOR kvd/" + name + ".part\n"), std::string::npos) << commands;
  const std::string rename = "RNFR kvd/" + name + ".part\n";
  EXPECT_EQ(commands.find(rename), commands.rfind(rename)) << "one rename, the first run's: " << commands;
}

// With globbing on, the client would expand the local name: "[n]ightly*"
// matches another file in the archive folder, which would then be stored
// under tonight's name.
TEST_F(BackupRun, ANameWithGlobCharactersStoresTonightsArchive) {
  const std::string name = "[n]ightly*{a,b}";
  kvd.WriteIni("[settings]\nname=" + name + "\nfolder=" + data.string() + "\ndays=3\n[ftp]\nserver=127.0.0.1 " +
               servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" +
               servers.smtpPort + "\n");
  const std::string archive = DayName(0) + "-" + name + ".tar.gz";
  fs::create_directories(kvd / "archive");
  WriteFile(kvd / "archive" / (DayName(0) + "-nightly-a.tar.gz"), "a decoy the pattern matches");
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err << kvd.Log();
  ASSERT_TRUE(fs::exists(servers.Uploaded(archive)));
  EXPECT_EQ(ReadFile(servers.Uploaded(archive)), ReadFile(kvd / "archive" / archive));
  EXPECT_EQ(FolderNames(servers.Uploaded("")), (std::vector<std::string>{archive, archive + ".index.gz",
                                                                         archive + ".index.gz.md5", archive + ".md5"}));
}

TEST_F(BackupRun, MonitoringHooksComeInTheirPlaceAmongTheMails) {
  const std::string url = "-q -O /dev/null --tries=1 http://127.0.0.1:" + servers.httpPort;
  WriteIni(data.string(), servers.smtpPort,
           "wget_start=" + url + "/start\nwget_failure=" + url + "/fail\n");
  ASSERT_EQ(kvd.Run().exitCode, 0) << kvd.Log();
  EXPECT_EQ(servers.HttpOrder(), "/start after 1 mails\n/done?run=e2e after 3 mails\n");
  EXPECT_EQ(kvd.Log().find("Warning"), std::string::npos) << kvd.Log();

  // A failed run: the start, upload and failure mails, then the failure hook.
  WriteIni(data.string(), servers.smtpPort,
           "wget_start=" + url + "/start\nwget_failure=" + url + "/fail\n",
           "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\n");
  EXPECT_EQ(kvd.Run().exitCode, 1);
  EXPECT_EQ(servers.HttpOrder(),
            "/start after 1 mails\n/done?run=e2e after 3 mails\n/start after 4 mails\n/fail after 6 mails\n");

  // A failure hook that fails is a warning; the block still ends as it should.
  fs::remove(kvd / "log" / "kvd.log");
  WriteIni(data.string(), servers.smtpPort, "wget_failure=-q --tries=1 http://127.0.0.1:9/fail\n",
           "server=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\n");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(kvd.Log().find("Error: Upload failed: 530 Authentication failed.\n"
                           "Warning: the failure hook ended with exit status 4\nSummary: "),
            std::string::npos)
      << kvd.Log();
  EXPECT_NE(r.err.find(Report("Upload failed: 530 Authentication failed.")), std::string::npos) << r.err;
}

// Every entry below the folder, as relative paths.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    entries.insert(fs::relative(e.path(), folder).string());
  }
  return entries;
}

TEST_F(BackupRun, CheckOfAGoodSetUpSaysOkAndTouchesNothing) {
  WriteIni(data.string(), servers.smtpPort, "keep=3\nwget_start=-q http://127.0.0.1:9/start\n");
  const std::set<std::string> before = Tree(kvd.folder());
  const ProcessResult r = kvd.Run({}, {}, {"--check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string ftp = "127.0.0.1 " + servers.ftpPort;
  EXPECT_EQ(r.out, "configuration file " + (kvd / "kvd.ini").string() + ": OK\n"
                   "settings: OK\n"
                   "backup folder " + data.string() + ": OK\n"
                   "coverage: note: files unchanged since before the first run are in no archive; [settings] "
                   "whole_tree=yes has the first run archive the whole folder\n"
                   "tool tar: OK\n"
                   "compressor auto: OK\n"
                   "tool ftp (the upload): OK\n"
                   "tool wget (the hooks): OK\n"
                   "FTP login on " + ftp + " and folder kvd: OK\n"
                   "fetching from the server (no archive of this backup there yet): OK\n"
                   "mail recipients ops@e2e.test: OK\n"
                   "SMTP server 127.0.0.1 port " + servers.smtpPort + ": OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Tree(kvd.folder()), before) << "no archive, no log, no script left";
  EXPECT_TRUE(fs::is_empty(servers.Uploaded("")));
  EXPECT_TRUE(servers.Mails().empty());
  EXPECT_EQ(servers.HttpRequests(), "");

  // --mail: one test mail, nothing else.
  const ProcessResult mailed = kvd.Run({}, {}, {"--check", "--mail"});
  EXPECT_EQ(mailed.exitCode, 0) << mailed.out;
  EXPECT_NE(mailed.out.find("\ntest mail to ops@e2e.test: OK\n"), std::string::npos) << mailed.out;
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(ParseMail(mails[0]).subject, "Test e2e");
  EXPECT_EQ(Tree(kvd.folder()), before);

  EXPECT_EQ(kvd.Run({}, {}, {"--check", "--now"}).exitCode, 2) << "a stray argument is no check";
}

TEST_F(BackupRun, CheckNamesWhatIsWrongAndFails) {
  TempDir noFtp;
  LinkPrograms(noFtp.path(), {"tar", "gzip", "wget"});
  const std::string ftp = "127.0.0.1 " + servers.ftpPort;
  const std::string server = "server=" + ftp + "\nuser=backup\n";
  fs::create_directory(data.parent_path() / "closed");
  fs::permissions(data.parent_path() / "closed", fs::perms::none);
  WriteFile(kvd / "keys.txt", "# the key pair, by mistake\nAGE-SECRET-KEY-1QQQQ\n");
  struct Case {
    const char* what;
    std::string settings, ftp, smtpPort, path;
    std::string line;  // the problem's line, whole
  } cases[] = {
      {"wrong FTP password", "", server + "password=wrong-s3cret\nfolder=kvd\n", servers.smtpPort, "",
       "FTP login on " + ftp + " and folder kvd: the login was refused: 530 Authentication failed."},
      {"missing remote folder", "", server + "password=s3cret\nfolder=missing\n", servers.smtpPort, "",
       "FTP login on " + ftp + " and folder missing: the remote folder cannot be entered: "
       "550 No such file or directory."},
      {"SMTP down", "", "", "1", "", "SMTP server 127.0.0.1 port 1: Socket Error # 10061 Connection refused."},
      {"unknown key", "kep=3\n", "", servers.smtpPort, "", "settings: unknown key [settings] kep is ignored"},
      {"a value replaced by its default", "keep=three\n", "", servers.smtpPort, "",
       "settings: [settings] keep=three is not taken: every archive is kept"},
      {"missing tool", "", "", servers.smtpPort, noFtp.str(), "tool ftp (the upload): not found on the search path"},
      {"a secret key among the recipients", "encrypt_to=keys.txt\n", "", servers.smtpPort, "",
       "encryption recipients keys.txt: the recipients file keys.txt holds a secret key; only public keys belong "
       "on the machine being backed up (keep the secret key elsewhere)"},
      {"unreadable folder", "folder=" + (data.parent_path() / "closed").string() + "\n", "", servers.smtpPort, "",
       "backup folder " + (data.parent_path() / "closed").string() + ": cannot be read (File access denied)"},
      // A password typed without "=" in both sections: named by line, never shown.
      {"a mistyped password line", "password hunter2\n", server + "password=s3cret\nfolder=kvd\npassword hunter2\n",
       servers.smtpPort, "",
       "settings: line 3 of the configuration file (in [settings]) is no key=value line and is ignored"},
      // A control character where a script or curl's configuration takes the value.
      {"a control character in the password", "", server + "password=hunter2\x01s3cret\nfolder=kvd\n",
       servers.smtpPort, "", "FTP login on " + ftp + " and folder kvd: " + ControlRefusal("[ftp] password")},
  };
  // Root reads every folder unless it gives up the right to.
  const std::vector<std::string> asOwnerOnly =
      IsRoot() ? std::vector<std::string>{"setpriv", "--bounding-set=-dac_override,-dac_read_search"}
               : std::vector<std::string>{};
  for (const Case& c : cases) {
    // A later folder= line would be ignored: the case's settings come first.
    kvd.WriteIni("[settings]\nname=e2e\n" + c.settings + "folder=" + data.string() + "\n[ftp]\n" +
                 (c.ftp.empty() ? server + "password=s3cret\nfolder=kvd\n" : c.ftp) +
                 "[smtp]\nserver=127.0.0.1\nport=" + c.smtpPort + "\nrecipient=ops@e2e.test\n");
    std::map<std::string, std::string> env;
    if (!c.path.empty()) env["PATH"] = c.path;
    const ProcessResult r = kvd.Run(env, asOwnerOnly, {"--check"});
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.out;
    EXPECT_NE(("\n" + r.out).find("\n" + c.line + "\n"), std::string::npos) << c.what << "\n" << r.out;
    for (const char* secret : {"s3cret", "hunter2"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(kvd / "log"));
  EXPECT_TRUE(servers.Mails().empty());
}

std::string Native(const ProcessResult& r) { return r.out + r.err; }

TEST_F(BackupRun, AFolderReadFailingHalfWayIsAWarningAndTheRestIsArchived) {
  // Read by the walk (it has a subfolder) and by the list; both lose its end.
  const fs::path flaky = data / "flaky";
  fs::create_directories(flaky / "sub");
  for (int i = 10; i < 25; ++i) WriteFile(flaky / ("f" + std::to_string(i) + ".txt"), "x\n");
  WriteIni(data.string(), servers.smtpPort);
  const ProcessResult r = kvd.Run({{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_CUT_DIR", "flaky"}});
  ASSERT_EQ(r.exitCode, 0) << Native(r);

  const std::string walkWarning = "Folder not read to its end, its subfolders may be left out: " + flaky.string();
  const std::string listWarning = "Folder not read to its end, its files may be left out: " + flaky.string();
  const std::string log = kvd.Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("Creating folder structure map\\.\nWarning: " + walkWarning +
                                                " \\([^)\n]+\\)\nDone\\. Folder structure map")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Creating list of files to be archived\\.\n(.*\n)?Warning: " +
                                                listWarning + " \\([^)\n]+\\)\n(.*\n)?Done\\. List contains")))
      << log;
  EXPECT_NE(log.find("Done sending archive\nSummary: "), std::string::npos) << log;
  for (const auto& w : {walkWarning, listWarning}) {
    EXPECT_NE(r.err.find("kvd: warning: " + w + " ("), std::string::npos) << r.err;
  }

  // Everything elsewhere is there, and what was read of the folder before
  // the fault.
  const std::set<std::string> members = ArchiveMembers(kvd / "archive" / ArchiveFileName());
  for (const auto& file : selected) EXPECT_TRUE(members.contains(file)) << file;
  const auto fromFlaky = std::count_if(members.begin(), members.end(), [&](const std::string& m) {
    return m.starts_with(flaky.string() + "/f");
  });
  EXPECT_GT(fromFlaky, 0);
  EXPECT_LT(fromFlaky, 15);
}

TEST_F(BackupRun, ARootFolderTheRunCannotReadStopsItAndNothingIsUploaded) {
  if (!IsRoot() || !OnPath("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // kvd runs as nobody, which may work in its own folder but not read the root.
  fs::permissions(kvd.folder().parent_path(), fs::perms::all);
  fs::permissions(kvd.folder(), fs::perms::all);
  fs::permissions(data, fs::perms::owner_all);
  WriteIni(data.string(), servers.smtpPort);
  const ProcessResult r = kvd.Run({}, kAsNobody);
  EXPECT_EQ(r.exitCode, 1) << Native(r);
  const std::string message = "Cannot read the backup folder \"" + data.string() + "\": File access denied";
  EXPECT_EQ(r.err, Report(message));
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern({"Configuration file found.",
                                                                   "Creating folder structure map.",
                                                                   "Error: " + message, AnySummary("failed")}))))
      << kvd.Log();
  const auto mails = servers.Mails();
  EXPECT_EQ(mails.size(), 2u);
  ExpectFailureMail(mails, message);
  EXPECT_TRUE(fs::is_empty(servers.Uploaded("")));
}

TEST_F(BackupRun, AReadableEmptyRootIsANormalRunOfNothing) {
  fs::create_directory(data / "empty");
  WriteIni((data / "empty").string(), servers.smtpPort);
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 0) << Native(r);
  EXPECT_NE(kvd.Log().find("Done. Folder structure map contains 1 item(s).\nCreating list of files to be "
                           "archived.\nDone. List contains 0 item(s)\n"),
            std::string::npos)
      << kvd.Log();
}

// Whether kvd itself (not a tool) has a file open whose path passes the test.
template <typename Test>
bool KvdHoldsOpenWhere(Test test) {
  for (int pid : LiveChildrenNamed("kvd")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (test(fs::read_symlink(e.path(), ec).string())) return true;
    }
  }
  return false;
}

// A file ending so: the digest.
bool KvdHoldsOpen(const std::string& ending) {
  return KvdHoldsOpenWhere([&](const std::string& path) { return path.ends_with(ending); });
}

// The folder or one below it: the walk or the list reading there.
bool KvdReadsIn(const fs::path& folder) {
  const std::string top = folder.string();
  return KvdHoldsOpenWhere([&](const std::string& path) { return path == top || path.starts_with(top + "/"); });
}

bool HasListFile(const fs::path& archiveFolder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(archiveFolder, ec)) {
    if (e.path().extension() == ".txt") return true;
  }
  return false;
}

// A terminate request in a step slowed by the preloaded shim ends the run
// at once, with its error and end lines.
TEST(TerminateRequest, IsQuickInTheWalkTheListAndTheDigest) {
  struct Case {
    const char* step;
    std::map<std::string, std::string> shim;
    const char* lastLine;  // the log line before the error
  };
  const std::vector<Case> cases = {
      {"walk", {{"KVD_SHIM_SLOW_DIR", "/slow"}, {"KVD_SHIM_DELAY_MS", "300"}}, "Creating folder structure map."},
      {"list", {{"KVD_SHIM_SLOW_DIR", "/slow"}, {"KVD_SHIM_DELAY_MS", "300"}},
       "Creating list of files to be archived."},
      // The digest is taken while tar writes the archive, in the archiving step.
      {"digest", {{"KVD_SHIM_SLOW_READ", ".tar.gz"}, {"KVD_SHIM_DELAY_MS", "20"}}, "Archiving files."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    KvdInstall kvd;
    Servers servers;
    const fs::path data = kvd.folder().parent_path() / "data";
    fs::create_directories(data);
    const std::string step = c.step;
    if (step == "walk") {
      // Each folder of the chain is read by the walk: about 0.6 s apiece.
      fs::path deep = data;
      for (int i = 0; i < 20; ++i) deep /= "slow" + std::to_string(i);
      fs::create_directories(deep);
    } else if (step == "list") {
      // Leaves: the walk need not read them, the list must; enough of them
      // that two listers share the work.
      for (int i = 0; i < 130; ++i) {
        fs::create_directories(data / ("slow" + std::to_string(i)));
        WriteFile(data / ("slow" + std::to_string(i)) / "f.txt", "x\n");
      }
    } else {
      RunProcess({"sh", "-c", "head -c 30000000 /dev/urandom > '" + (data / "big.bin").string() + "'"});
    }
    kvd.WriteIni("[settings]\nname=stop\nfolder=" + data.string() + "\ndays=3\n[ftp]\nserver=127.0.0.1 " +
                 servers.ftpPort + "\nuser=backup\npassword=s3cret\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\n");
    std::map<std::string, std::string> env = c.shim;
    env["LC_ALL"] = "C";
    env["LD_PRELOAD"] = KVD_FAULT_SHIM;
    BackgroundProcess run({(kvd / "kvd").string()}, env, (kvd.folder().parent_path() / "kvd.out").string());

    // Seen in what kvd holds open, not guessed from the time since its
    // start: a busy machine may take seconds over the start mail.
    const auto inStep = [&] {
      if (step == "walk") return KvdReadsIn(data / "slow0");
      if (step == "list") return HasListFile(kvd / "archive");
      return KvdHoldsOpen(".tar.gz");
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!inStep() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(500ms);
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(30s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    const std::string log = kvd.Log();
    EXPECT_NE(log.find(std::string(c.lastLine) + "\nError: Stopped by a terminate request\nSummary: "),
              std::string::npos)
        << log;
  }
}

// An exclusion that a backtracking matcher takes minutes over on a deep
// tree: the walk still stops at once on a terminate request. The slowed
// folders come after the deep tree, so the request finds the walk there
// once the deep tree is behind it.
TEST(TerminateRequest, IsQuickInAWalkWithAPatternOverADeepTree) {
  KvdInstall kvd;
  Servers servers;
  const fs::path data = kvd.folder().parent_path() / "data";
  fs::path deep = data / "deep";
  for (int i = 0; i < 200; ++i) {
    deep /= "d";
    // Half-way down, a wide folder: every subfolder is matched before
    // the walk moves on, about 40 ms apiece at that depth when backtracking.
    if (i == 60) {
      for (int k = 0; k < 500; ++k) fs::create_directories(deep / ("e" + std::to_string(k)));
    }
  }
  fs::create_directories(deep);
  WriteFile(deep / "f.txt", "x\n");
  fs::path slow = data;
  for (int i = 0; i < 20; ++i) slow /= "slow" + std::to_string(i);
  fs::create_directories(slow);
  kvd.WriteIni("[settings]\nname=stop\nfolder=" + data.string() + "\ndays=3\nexclude=**/**/**/**/**/x\n" +
               "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\n[smtp]\n" +
               "server=127.0.0.1\nport=" + servers.smtpPort + "\n");
  BackgroundProcess run({(kvd / "kvd").string()},
                        {{"LC_ALL", "C"}, {"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_SLOW_DIR", "/slow"},
                         {"KVD_SHIM_DELAY_MS", "300"}},
                        (kvd.folder().parent_path() / "kvd.out").string());
  // The walk follows the start mail (the log keeps its lines buffered).
  const auto walking = [&] { return !servers.Mails().empty() || KvdReadsIn(data / "slow0"); };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!walking() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(walking()) << kvd.Log();
  // A walk stuck in the deep tree never gets to the slowed folders: the
  // request comes all the same.
  deadline = std::chrono::steady_clock::now() + 5s;
  while (!KvdReadsIn(data / "slow0") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto signalled = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(10s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_NE(kvd.Log().find("Creating folder structure map.\nError: Stopped by a terminate request\nSummary: "),
            std::string::npos)
      << kvd.Log();
}

TEST_F(BackupRun, AnFtpServerTricklingReplyLinesIsGivenUpAfterTheTimeout) {
  TempDir dir;
  BackgroundProcess trickle({kPython, ScriptPath("e2e/trickle_ftp_server.py"), (dir / "port").string()}, {},
                            (dir / "out").string());
  const std::string port = WaitForFile(dir / "port", 20s);
  ASSERT_FALSE(port.empty()) << ReadFile(dir / "out");
  WriteIni(data.string(), servers.smtpPort, "",
           "server=127.0.0.1 " + port + "\nuser=backup\npassword=s3cret\ntimeout=4\n");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = kvd.Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string message =
      "Upload failed: no reply or progress from the FTP server for 4 seconds; the FTP client was stopped";
  EXPECT_NE(kvd.Log().find("Error: " + message + "\nSummary: "), std::string::npos) << kvd.Log();
  EXPECT_FALSE(ToolRunsIn("ftp", kvd.folder()));
}

TEST_F(BackupRun, AHookWhoseServerNeverAnswersIsStoppedWithAWarning) {
  SilentListener silent;
  // wget alone would wait 900 s for the reply.
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\nwget_timeout=3\n" +
               "wget=-q -O /dev/null http://127.0.0.1:" + std::to_string(silent.Port()) + "/done\n" +
               "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n" +
               "[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort + "\n");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = kvd.Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string warning = "the completion hook was stopped: not done after 3 seconds";
  EXPECT_NE(kvd.Log().find("Done sending archive\nWarning: " + warning + "\nSummary: "), std::string::npos)
      << kvd.Log();
  EXPECT_NE(r.err.find("kvd: warning: " + warning + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(servers.Mails().size(), 3u);
  EXPECT_FALSE(ToolRunsIn("wget", kvd.folder()));
}

// kvd started over the empty folder data, its mail server's name looked up
// for ever; env adds to the fault shim's settings, out takes its output.
BackgroundProcess StartWithHangingMailLookUp(KvdInstall& kvd, const TempDir& data,
                                             std::map<std::string, std::string> env, const fs::path& out) {
  kvd.WriteIni("[settings]\nname=dns\nfolder=" + data.str() + "\n[smtp]\nserver=mail.blackhole.test\n");
  env.insert({{"LC_ALL", "C"}, {"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_HANG_RESOLVER", "1"}});
  return BackgroundProcess({(kvd / "kvd").string()}, env, out.string());
}

TEST(MailServerName, ALookUpThatNeverEndsCostsTheMailAfterTheConnectBound) {
  KvdInstall kvd;
  TempDir data;
  const fs::path out = data / "kvd.out";
  BackgroundProcess run = StartWithHangingMailLookUp(kvd, data, {}, out);
  const auto start = std::chrono::steady_clock::now();
  const std::string warning =
      "kvd: warning: start notification not sent: Socket Error # 10060 Connection timed out.";
  while (ReadFile(out).find(warning) == std::string::npos && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(ReadFile(out).find(warning), std::string::npos) << ReadFile(out);
  EXPECT_LT(took, 40s) << "bounded by the 30 s connect bound";
  run.Signal(SIGTERM);  // the next mail would take as long
  EXPECT_EQ(run.Wait(30s), 1);
}

TEST(TerminateRequest, IsQuickDuringAMailServerNameLookUpThatNeverEnds) {
  KvdInstall kvd;
  TempDir data;
  const fs::path hanging = data / "hanging";
  BackgroundProcess run =
      StartWithHangingMailLookUp(kvd, data, {{"KVD_SHIM_HANG_MARK", hanging.string()}}, data / "kvd.out");
  // The start mail's look-up hangs (30 s bound): the request comes during
  // it, whenever a busy machine gets kvd there.
  ASSERT_FALSE(WaitForFile(hanging, 30s).empty()) << ReadFile(data / "kvd.out");
  const auto signalled = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(30s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern({"Configuration file found.",
                                                                   "Warning: start notification not sent: Socket "
                                                                   "Error # 10004 Interrupted system call.",
                                                                   "Error: Stopped by a terminate request", AnySummary("failed")}))))
      << kvd.Log();
}

}  // namespace
}  // namespace kvd::test
