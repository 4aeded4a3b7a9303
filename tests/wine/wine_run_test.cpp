// Whole runs of the Windows build's kvd.exe under wine, driven from Linux:
// the loopback FTP and SMTP servers of the Linux whole-run tests, the
// Windows stand-ins for tar.exe, ftp.exe and wget.exe beside kvd.exe, a
// real window on the stage's virtual display, and a probe (winprobe.exe)
// that finds kvd's window and its error report. scripts/test_windows.sh
// prepares wine and the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kWindowsBuild = KVD_WINDOWS_BUILD_DIR;
const fs::path kStandins = kWindowsBuild / "tests" / "standins";
// A Linux path as the Windows programs see it: drive Z: is the root.
std::string WinePath(const fs::path& path) {
  std::string p = "Z:" + path.string();
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

ProcessResult Wine(const std::vector<std::string>& argv, const fs::path& cwd = {},
                   std::chrono::seconds timeout = 60s, const std::map<std::string, std::string>& env = {}) {
  ProcessOptions options;
  options.workingDirectory = cwd.string();
  options.timeout = timeout;
  options.environment = env;
  std::vector<std::string> command{"wine"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunProcess(command, options);
}

std::string Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(kStandins / "winprobe.exe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Wine(argv).out;
}

// "key value..." lines of the probe's report.
std::map<std::string, std::string> Fields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos) fields[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return fields;
}

// The command lines the curl stand-in recorded ("args=..." lines of
// curl.record), the process number in a configuration's name as "PID".
std::vector<std::string> CurlArgLines(const std::string& record) {
  std::vector<std::string> argLines;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("args=")) continue;
    argLines.push_back(std::regex_replace(line, std::regex(R"(-\d+\.txt$)"), "-PID.txt"));
  }
  return argLines;
}

// The log block of one run, lines ended by CR LF; the date-time texts are
// the wine locale's.
std::string WineBlockPattern(const std::vector<std::string>& lines) {
  return BlockPattern(lines, "\r\n", R"(\S+( \S+( \S+)?)?)");
}

class WineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("wine") || std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs wine and a display (scripts/test_windows.sh provides both)";
    }
    fs::create_directory(home);
    fs::copy_file(kWindowsBuild / "src" / "kvd.exe", home / "kvd.exe");
    WriteRunData(data, "deep.bin");
  }

  void InstallTools() {
    for (const char* tool : {"tar.exe", "ftp.exe", "wget.exe"}) {
      fs::copy_file(kStandins / tool, home / tool, fs::copy_options::overwrite_existing);
    }
  }

  // settings: more lines of the [settings] section.
  void WriteIni(const std::string& settings = "") {
    WriteFile(home / "kvd.ini",
              "[settings]\r\nname=e2e\r\nfolder=" + WinePath(data) + "\r\ndays=3\r\n" + settings +
              "wget=-q http://127.0.0.1:1/done?run=e2e\r\n"
              "[ftp]\r\nserver=127.0.0.1 " + servers.ftpPort + "\r\nuser=backup\r\npassword=s3cret\r\n"
              "folder=kvd\r\n[smtp]\r\nserver=127.0.0.1\r\nport=" + servers.smtpPort + "\r\n"
              "sender=kvd@e2e.test\r\nrecipient=ops@e2e.test\r\n");
  }

  std::string Log() const { return ReadFile(home / "log" / "kvd.log"); }

  // "YYYY.MM.DD-e2e", from the list file the run made.
  std::string RunBase() const {
    for (const auto& e : fs::directory_iterator(home / "archive")) {
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, std::regex(R"(\d{4}\.\d\d\.\d\d-e2e\.txt)"))) return name.substr(0, 14);
    }
    return "";
  }

  // Starts kvd.exe from another folder; it runs on in the background.
  std::unique_ptr<BackgroundProcess> Start() {
    return std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"wine", (home / "kvd.exe").string()},
        std::map<std::string, std::string>{}, (dir / ("kvd." + std::to_string(++starts) + ".out")).string());
  }

  std::vector<std::string> HappyLines() const {
    return {"Configuration file found.", "Creating folder structure map.",
            "Done. Folder structure map contains 2 item(s).", "Creating list of files to be archived.",
            "Done. List contains 3 item(s)", "Archiving files.", "Done archiving files.",
            "Sending archive to 127.0.0.1 " + servers.ftpPort, "Done sending archive",
            AnySummary("complete")};
  }

  TempDir dir;
  fs::path home = dir / "kvd home";
  fs::path data = dir / "data";
  Servers servers;
  int starts = 0;
};

// The run of the Linux build on the same data, for its mails.
std::vector<std::string> LinuxRunMails(const fs::path& data, const Servers& servers) {
  KvdInstall kvd;
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n"
               "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n"
               "[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort +
               "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return servers.Mails();
}

// A mail with what differs between two runs on two systems put in words:
// the date, the stamp and date-time texts, the folder, the archive's size
// and digest.
std::string Normalized(std::string mail, const std::string& folder) {
  mail = std::regex_replace(mail, std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: DATE\r\n");
  mail = std::regex_replace(mail, std::regex(R"(\d{12} )"), "STAMP ");
  mail = std::regex_replace(mail, std::regex(" is op .*? een "), " is op TIME een ");
  for (std::size_t at; (at = mail.find(folder)) != std::string::npos;) mail.replace(at, folder.size(), "FOLDER");
  mail = std::regex_replace(mail, std::regex(R"(size: \d+ bytes en MD5: [0-9A-F]{32})"), "size: SIZE bytes en MD5: MD5");
  return mail;
}

TEST_F(WineRun, AWholeRunArchivesUploadsMailsAsTheLinuxBuildAndCallsTheHook) {
  const std::vector<std::string> linuxMails = LinuxRunMails(data, servers);
  ASSERT_EQ(linuxMails.size(), 3u) << "the Linux run did not mail three times";
  InstallTools();
  WriteIni();
  const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << Log();

  const std::string base = RunBase();
  ASSERT_FALSE(base.empty());
  // The list in Windows form: the map's folders in order, CR LF after each line.
  const std::string list = ReadFile(home / "archive" / (base + ".txt"));
  const std::string root = WinePath(data);
  const std::set<std::string> top{root + "\\new file.txt", root + "\\.dotfile"};
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(list.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << list;
  EXPECT_EQ(list.size(), lines[0].size() + lines[1].size() + lines[2].size() + 6) << "nothing but CR LF lines";
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 2), top);
  EXPECT_EQ(lines[2], root + "\\sub dir\\deep.bin");

  // How the tools were started, and what the archive holds (read by GNU tar).
  const std::string archive = "archive\\" + base + ".tar.gz";
  EXPECT_EQ(ReadFile(home / "tar.record"), "args=--create --file=" + archive + " --gzip --files-from=archive\\" +
                                               base + ".txt\ncwd=" + WinePath(home) + "\n");
  const fs::path local = home / "archive" / (base + ".tar.gz");
  EXPECT_EQ(ArchiveMembers(local), (std::set<std::string>{(data / "new file.txt").string(), (data / ".dotfile").string(),
                                            (data / "sub dir" / "deep.bin").string()}));
  // The store to NAME.part, then the rename of the proven copy; the same
  // for the digest file beside it. Each script is named for the process
  // ("commandlist-PID.txt").
  const auto stored = [&](const std::string& local, const std::string& name) {
    return "args=-n -g -s:commandlist-PID.txt\ncwd=" + WinePath(home) + "\nscript=open 127.0.0.1 " + servers.ftpPort +
           "\r\nuser backup s3cret\r\n\r\nbinary\r\nput " + local + " kvd/" + name + ".part\r\nquote SIZE kvd/" +
           name + ".part\r\nbye\r\n\n" + "args=-n -g -s:commandlist-session-PID.txt\ncwd=" + WinePath(home) +
           "\nscript=open 127.0.0.1 " + servers.ftpPort + "\r\nuser backup s3cret\r\n\r\nbinary\r\nrename kvd/" +
           name + ".part kvd/" + name + "\r\nquote SIZE kvd/" + name + "\r\nbye\r\n\n";
  };
  // Before the list, the folder's names (no record here: the server's
  // newest index may stand in; the Linux run's is of another folder, so it
  // is fetched and put aside), and after the archive its index the same way.
  const auto session = [&](const std::string& kind, const std::string& commands) {
    return "args=-n -g -s:commandlist" + kind + "-PID.txt\ncwd=" + WinePath(home) + "\nscript=open 127.0.0.1 " +
           servers.ftpPort + "\r\nuser backup s3cret\r\n\r\n" + commands + "bye\r\n\n";
  };
  const auto fetched = [&](const std::string& name) {
    return session("-fetch", "binary\r\nget kvd/" + name + " kvd-verify-PID\\" + name + "\r\nquote SIZE kvd/" + name +
                                 "\r\n");
  };
  const std::string index = base + ".tar.gz.index.gz";
  EXPECT_EQ(std::regex_replace(std::regex_replace(ReadFile(home / "ftp.record"),
                                                  std::regex("(commandlist(-session|-fetch)?)-\\d+\\.txt"), "$1-PID.txt"),
                               std::regex("kvd-verify-\\d+"), "kvd-verify-PID"),
            session("-session", "ls kvd\r\n") + fetched(index) + fetched(index + ".md5") +
                stored(archive, base + ".tar.gz") + stored(archive + ".md5", base + ".tar.gz.md5") +
                stored("archive\\" + index, index) + stored("archive\\" + index + ".md5", index + ".md5"));
  EXPECT_EQ(SecretFilesIn(home), std::vector<std::string>{});
  const fs::path uploaded = servers.Uploaded(base + ".tar.gz");
  ASSERT_TRUE(fs::exists(uploaded));
  EXPECT_EQ(ReadFile(uploaded), ReadFile(local)) << "uploaded byte for byte";
  EXPECT_EQ(ReadFile(home / "wget.record"), "args=-q http://127.0.0.1:1/done?run=e2e\ncwd=" + WinePath(home) + "\n");

  // The mails: the Linux build's bytes, but for the texts of date, time,
  // folder and archive; the upload mail names this archive's size and digest.
  const std::vector<std::string> all = servers.Mails();
  ASSERT_EQ(all.size(), 6u);
  const std::vector<std::string> mails(all.begin() + 3, all.end());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Normalized(mails[i], root), Normalized(linuxMails[i], data.string())) << "mail " << i;
  }
  EXPECT_NE(mails[1].find("size: " + std::to_string(fs::file_size(local)) + " bytes en MD5: " + Md5Hex(local)),
            std::string::npos)
      << mails[1];
  EXPECT_TRUE(std::regex_search(mails[2], std::regex(R"(\r\nSubject: \d{12} Backup completed: e2e\r\n)"))) << mails[2];
  EXPECT_TRUE(std::regex_search(mails[2], std::regex(R"(\r\n\r\nVanaf e2e is op .* een file geupload\. Backup complete\r\n\r\n$)")))
      << mails[2];
  EXPECT_TRUE(std::regex_search(mails[0], std::regex(R"(\r\nDate: \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n)")))
      << mails[0];
}

TEST_F(WineRun, AnEncryptingRunPipesTarThroughAgeAndUploadsWhatAgeWrote) {
  InstallTools();
  fs::copy_file(kStandins / "age.exe", home / "age.exe");
  WriteFile(home / "keys.txt", "# the restore key\r\nage1standin\r\n");
  WriteIni("encrypt_to=keys.txt\r\n");
  const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << Log();

  const std::string base = RunBase();
  ASSERT_FALSE(base.empty());
  const std::string name = base + ".tar.gz.age";
  EXPECT_EQ(ReadFile(home / "tar.record"), "args=--create --file=- --gzip --files-from=archive\\" + base +
                                               ".txt\ncwd=" + WinePath(home) + "\n");
  // The archive through the pipe, then the index from its file.
  const std::string index = "archive\\" + name + ".index.gz";
  EXPECT_EQ(ReadFile(home / "age.record"),
            "args=--encrypt --recipients-file keys.txt\ncwd=" + WinePath(home) + "\nrecipients=age1standin\n" +
                "args=--encrypt --recipients-file keys.txt --output " + index + ".age " + index + "\ncwd=" +
                WinePath(home) + "\nrecipients=age1standin\n");
  std::set<std::string> inFolder;
  for (const auto& e : fs::directory_iterator(home / "archive")) inFolder.insert(e.path().filename().string());
  // Beside the archive only its list, its digest file, its encrypted index
  // with its digest file and the record of the proven copy.
  EXPECT_EQ(inFolder, (std::set<std::string>{base + ".txt", name, name + ".md5", name + ".index.gz.age",
                                             name + ".index.gz.age.md5", "e2e.proven"}))
      << "nothing unencrypted on disk";

  // What age wrote: its header, then tar's archive as it came through the pipe.
  const fs::path local = home / "archive" / name;
  const std::string written = ReadFile(local);
  const std::string header = "age stand-in to age1standin\n";
  ASSERT_TRUE(written.starts_with(header)) << written.substr(0, 40);
  WriteFile(dir / "piped.tar.gz", written.substr(header.size()));
  std::set<std::string> members;
  std::istringstream names(RunProcess({"tar", "-tzf", (dir / "piped.tar.gz").string()}).out);
  for (std::string line; std::getline(names, line);) members.insert("/" + line);
  EXPECT_EQ(members, (std::set<std::string>{(data / "new file.txt").string(), (data / ".dotfile").string(),
                                            (data / "sub dir" / "deep.bin").string()}));

  const fs::path uploaded = servers.Uploaded(name);
  ASSERT_TRUE(fs::exists(uploaded));
  EXPECT_EQ(ReadFile(uploaded), written) << "uploaded byte for byte";
  const std::vector<std::string> mails = servers.Mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_NE(mails[1].find("de naam " + name + ", size: " + std::to_string(fs::file_size(local)) +
                          " bytes en MD5: " + Md5Hex(local)),
            std::string::npos)
      << mails[1];
}

TEST_F(WineRun, TheWindowIsShownCentredWithItsFixedSizeWhileTheRunGoesOn) {
  InstallTools();
  WriteIni();
  WriteFile(home / "tar.hold", "");  // tar.exe waits while this exists
  auto kvd = Start();
  ASSERT_FALSE(WaitForFile(home / "tar.record", 30s).empty()) << "the run did not reach tar";
  const auto w = Fields(Probe({"window", "Orvane", "10000", "raise"}));
  ASSERT_EQ(w.count("client"), 1u) << "no window captioned Orvane";
  EXPECT_EQ(w.at("caption"), "Orvane");
  EXPECT_EQ(w.at("client"), "312 173");
  EXPECT_EQ(w.at("visible"), "1");
  EXPECT_EQ(w.at("resizable"), "0");
  EXPECT_EQ(w.at("maximizable"), "0");
  EXPECT_EQ(w.at("minimizable"), "1");
  int left, top, width, height, screenWidth, screenHeight;
  std::istringstream(w.at("window")) >> left >> top >> width >> height;
  std::istringstream(w.at("screen")) >> screenWidth >> screenHeight;
  EXPECT_EQ(left, screenWidth / 2 - width / 2);
  EXPECT_EQ(top, screenHeight / 2 - height / 2);

  // A picture of the desktop for the run's artifacts.
  const char* artifacts = std::getenv("KVD_ARTIFACT_DIR");
  const fs::path shots = artifacts != nullptr ? fs::path(artifacts) : fs::path(KVD_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  const fs::path xwd = dir / "desktop.xwd";
  EXPECT_EQ(RunProcess({"xwd", "-root", "-silent", "-out", xwd.string()}).exitCode, 0);
  const ProcessResult png = RunProcess({"xwdtopnm", xwd.string()});
  ProcessOptions toPng;
  toPng.input = png.out;
  const ProcessResult shot = RunProcess({"pnmtopng"}, toPng);
  WriteFile(shots / "kvd-window.png", shot.out);
  EXPECT_GT(shot.out.size(), 1000u) << png.err << shot.err;

  fs::remove(home / "tar.hold");
  EXPECT_EQ(kvd->Wait(60s), 0);
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << Log();
}

TEST_F(WineRun, TheEndOfTheSessionStopsTheRunAndItsTool) {
  InstallTools();
  WriteIni();
  WriteFile(home / "tar.hold", "");  // a tar.exe that would wait two minutes
  auto kvd = Start();
  ASSERT_FALSE(WaitForFile(home / "tar.record", 30s).empty()) << "the run did not reach tar";
  Probe({"endsession", "Orvane", "10000"});
  const auto report = Fields(Probe({"report", "kvd", "30000"}));
  ASSERT_EQ(report.count("text"), 1u) << "no report from kvd";
  EXPECT_EQ(report.at("text"), "Stopped by a terminate request.");
  EXPECT_EQ(kvd->Wait(30s), 1);
  std::vector<std::string> lines = HappyLines();
  lines.resize(6);  // up to "Archiving files."
  lines.push_back("Error: Stopped by a terminate request");
  lines.push_back(AnySummary("failed"));
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(lines)))) << Log();
  // tar.exe was stopped with the run: released now, it writes no archive.
  fs::remove(home / "tar.hold");
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fs::exists(home / "archive" / (RunBase() + ".tar.gz")));
  EXPECT_EQ(servers.Mails().size(), 1u) << "the start mail only: a stopped run sends no more";
}

TEST_F(WineRun, ASecondRunAtTheSameTimeIsTurnedAwayWithIoError32) {
  InstallTools();
  WriteIni();
  WriteFile(home / "tar.hold", "");
  auto first = Start();
  ASSERT_FALSE(WaitForFile(home / "tar.record", 30s).empty()) << "the first run did not reach tar";
  auto second = Start();
  // The second run cannot open the log the first one writes: its report
  // says so in a message box titled after the program file, "kvd".
  const auto report = Fields(Probe({"report", "kvd", "20000"}));
  EXPECT_EQ(report.count("text") ? report.at("text") : "no report",
            "I/O error 32: another kvd run holds \"" + WinePath(home / "log" / "kvd.log") + "\"");
  EXPECT_EQ(second->Wait(30s), 1);
  fs::remove(home / "tar.hold");
  EXPECT_EQ(first->Wait(60s), 0);
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << "one intact block\n" << Log();
}

TEST_F(WineRun, WithoutAVisibleDesktopTheReportGoesToStandardError) {
  WriteIni();
  WriteFile(home / "log", "a file where the log folder belongs");
  // As a scheduled task: a window station that no user sees. A message box
  // there would wait for ever.
  const ProcessResult r =
      Wine({(kStandins / "hiddendesk.exe").string(), WinePath(home / "kvd.exe")}, dir.path(), 60s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("kvd: Invalid filename: \"" + WinePath(home / "log" / "kvd.log") + "\"\r\n"),
            std::string::npos)
      << r.err;
}

TEST_F(WineRun, AFileTarExeCannotReadIsAWarningNamingItAndTheRunCompletes) {
  InstallTools();
  WriteFile(home / "tar.unreadable", "deep.bin");  // bsdtar's words, then exit status 1
  WriteIni();
  const ProcessResult r = Wine({(kStandins / "hiddendesk.exe").string(), WinePath(home / "kvd.exe")}, dir.path(), 120s);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = HappyLines();
  lines.insert(lines.begin() + 6, "Warning: File not archived whole, the archiver could not read it: " +
                                      WinePath(data / "sub dir" / "deep.bin") + " (Couldn't open: Permission denied)");
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(lines)))) << Log();
  const std::string base = RunBase();
  const std::set<std::string> members = ArchiveMembers(home / "archive" / (base + ".tar.gz"));
  EXPECT_EQ(members.size(), 2u) << "the rest is archived";
}

TEST_F(WineRun, TarExeExitingWithOneFailsTheArchivingStep) {
  InstallTools();
  WriteFile(home / "tar.fail", "");  // half an archive and exit status 1, as bsdtar fails
  WriteIni();
  const ProcessResult r = Wine({(kStandins / "hiddendesk.exe").string(), WinePath(home / "kvd.exe")}, dir.path(), 120s);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string reason = "Archiving failed: the archiver ended with exit status 1";
  std::vector<std::string> lines = HappyLines();
  lines.resize(6);  // up to "Archiving files."
  lines.push_back("Error: " + reason);
  lines.push_back(AnySummary("failed"));
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(lines)))) << Log();
  EXPECT_EQ(ReadFile(home / "ftp.record").find("put "), std::string::npos) << "nothing uploaded";
}

TEST_F(WineRun, MissingToolsCostNoDialogAndStopTheRunWithTheReason) {
  WriteIni();  // no tar.exe, ftp.exe or wget.exe anywhere wine looks
  auto kvd = Start();
  // A shell error box for tar.exe would hold the run before this report.
  const auto report = Fields(Probe({"report", "kvd", "30000"}));
  ASSERT_EQ(report.count("text"), 1u) << "no report from kvd";
  const std::string reason = "Archiving failed: the archiver could not be started (File not found)";
  EXPECT_EQ(report.at("text"), reason);
  EXPECT_EQ(kvd->Wait(30s), 1);
  std::vector<std::string> lines = HappyLines();
  lines.resize(6);  // up to "Archiving files."
  lines.push_back("Error: " + reason);
  lines.push_back(AnySummary("failed"));
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(lines)))) << Log();
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 2u) << "the start mail and the failure mail";
  EXPECT_TRUE(std::regex_search(mails[1], std::regex(R"(\r\nSubject: \d{12} Backup failed: e2e\r\n)"))) << mails[1];
}

// Wine keeps no event log; it traces each ReportEventW call instead: the
// call with its type word (advapi's note), and the text on the eventlog
// channel at the level of the type.
TEST_F(WineRun, EachRunsEndGoesToTheEventLogWithItsTypeAndText) {
  const std::map<std::string, std::string> traced{{"WINEDEBUG", "-all,fixme+advapi,trace+eventlog,warn+eventlog,err+eventlog"}};
  const struct {
    const char* what;
    bool tools;
    std::string settings;
    const char* type;  // EVENTLOG_INFORMATION_TYPE 4, WARNING 2, ERROR 1
    std::string text;  // the first line, as wine traces it
  } cases[] = {
      {"complete", true, "metrics_file=metrics\\kvd.prom\r\n", "0x0004", R"(trace:eventlog:ReportEventW L"Backup e2e complete\.)"},
      {"with a warning", true, "metrics_file=missing\\kvd.prom\r\n", "0x0002",
       R"(warn:eventlog:ReportEventW L"Backup e2e complete with 1 warning\(s\); they are in the run log\.)"},
      {"failed", false, "", "0x0001",
       R"(err:eventlog:ReportEventW L"Backup e2e failed: Archiving failed: the archiver could not be started \(File not found\))"},
  };
  fs::create_directory(home / "metrics");
  for (const auto& c : cases) {
    for (const char* tool : {"tar.exe", "ftp.exe", "wget.exe"}) fs::remove(home / tool);
    if (c.tools) InstallTools();
    WriteIni(c.settings);
    // Without a visible desktop a failed run reports on standard error, not in a box.
    const ProcessResult r =
        Wine({(kStandins / "hiddendesk.exe").string(), WinePath(home / "kvd.exe")}, dir.path(), 120s, traced);
    EXPECT_EQ(r.exitCode, c.tools ? 0 : 1) << c.what << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string(R"(fixme:advapi:ReportEventW \(\w+,)") + c.type +
                                                    R"(,0x0000,0x00000001,0+,0x0001,)")))
        << c.what << "\n" << r.err;
    // The first line, then the summary line.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.text + R"(\\r\\n("\s*[0-9a-f]+:\w+:eventlog:ReportEventW L")?)" +
                                                    R"(Summary: 3 file\(s\), )")))
        << c.what << "\n" << r.err;
  }
  // The good run's figures for Prometheus, renamed into place on Windows too.
  const std::string metrics = ReadFile(home / "metrics" / "kvd.prom");
  EXPECT_NE(metrics.find("\nkvd_last_run_success{backup=\"e2e\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nkvd_last_run_files{backup=\"e2e\"} 3\n"), std::string::npos) << metrics;
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "metrics"), fs::directory_iterator()), 1);
}

TEST_F(WineRun, RegisteringTheEventSourceWritesItsKey) {
  const std::string key = R"(HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kvd)";
  Wine({"reg", "delete", key, "/f"});
  const ProcessResult r = Wine({(home / "kvd.exe").string(), "--register-event-source"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("The event log source kvd is registered.")) << r.out;
  const ProcessResult q = Wine({"reg", "query", key});
  Wine({"reg", "delete", key, "/f"});  // the prefix is shared by every test
  EXPECT_TRUE(std::regex_search(q.out, std::regex(R"(EventMessageFile\s+REG_EXPAND_SZ\s+)" +
                                                  std::regex_replace(WinePath(home / "kvd.exe"),
                                                                     std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                                                  R"(\r?\n)")))
      << q.out << q.err;
  EXPECT_TRUE(std::regex_search(q.out, std::regex(R"(TypesSupported\s+REG_DWORD\s+0x7\r?\n)"))) << q.out;
}

TEST_F(WineRun, AnFtpsRunHandsCurlItsSecretInAFileOnly) {
  InstallTools();
  fs::copy_file(kStandins / "curl.exe", home / "curl.exe");
  fs::create_directories(home / "curl-remote" / "kvd");
  WriteFile(home / "kvd.ini",
            "[settings]\r\nname=e2e\r\nfolder=" + WinePath(data) + "\r\ndays=3\r\n"
            "[ftp]\r\nserver=127.0.0.1 " + servers.ftpPort + "\r\nuser=backup\r\npassword=s3cret\r\n"
            "folder=kvd\r\nsecurity=tls\r\nca_file=C:\\kvd\\ca.pem\r\n"
            "[smtp]\r\nserver=127.0.0.1\r\nport=" + servers.smtpPort + "\r\n"
            "sender=kvd@e2e.test\r\nrecipient=ops@e2e.test\r\n");
  const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << Log();
  const std::string base = RunBase();
  ASSERT_FALSE(base.empty());

  // A listing before the list (no record here), then two starts of curl
  // (the store, then the size) for the archive, its digest file, its index
  // and the index's digest file, each with the same command line; the
  // password is only in the configuration file.
  const std::string record = ReadFile(home / "curl.record");
  // The configuration is named for the process: "curlconfig-PID.txt".
  EXPECT_EQ(CurlArgLines(record), std::vector<std::string>(9, "args=-q -K curlconfig-PID.txt"));
  const std::string configs = record.substr(record.find("config="));
  EXPECT_NE(configs.find("user = \"backup:s3cret\""), std::string::npos) << record;
  for (const char* line : {"ssl-reqd", "tlsv1.2", "tls-max = \"1.2\"", "cacert = \"C:\\\\kvd\\\\ca.pem\"",
                           "proto = \"=ftp\"", "speed-time = \"120\""}) {
    EXPECT_NE(configs.find(line), std::string::npos) << line << "\n" << record;
  }
  EXPECT_NE(record.find("url = \"ftp://127.0.0.1:" + servers.ftpPort + "/kvd/" + base + ".tar.gz.part\""),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("upload-file = \"archive\\\\" + base + ".tar.gz\""), std::string::npos) << record;
  EXPECT_EQ(SecretFilesIn(home), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(home / "ftp.record")) << "the system ftp client is not used";

  // The stand-in's remote folder: the archive, its digest file and index
  // under their final names alone.
  std::set<std::string> remote;
  for (const auto& e : fs::directory_iterator(home / "curl-remote" / "kvd")) remote.insert(e.path().filename().string());
  EXPECT_EQ(remote, (std::set<std::string>{base + ".tar.gz", base + ".tar.gz.md5", base + ".tar.gz.index.gz",
                                           base + ".tar.gz.index.gz.md5"}));
  EXPECT_EQ(ReadFile(home / "curl-remote" / "kvd" / (base + ".tar.gz")),
            ReadFile(home / "archive" / (base + ".tar.gz")));
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 3u);
  for (const auto& mail : mails) EXPECT_EQ(mail.find("s3cret"), std::string::npos);
}


// The round trip on Windows: a whole run, the local archive deleted, and
// kvd.exe --restore fetches it back through ftp.exe (get, then the size),
// checks its digest and has tar.exe extract it into a new folder.
TEST_F(WineRun, AWholeRunAndARestoreThroughFtpExe) {
  InstallTools();
  WriteIni();
  const ProcessResult run = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err << Log();
  const std::string base = RunBase();
  ASSERT_FALSE(base.empty());
  const std::string name = base + ".tar.gz";
  EXPECT_EQ(ReadFile(servers.Uploaded(name + ".md5")), ReadFile(home / "archive" / (name + ".md5")));
  fs::remove(home / "archive" / name);
  fs::remove(home / "ftp.record");

  const fs::path to = dir / "restored here";
  const ProcessResult restore =
      Wine({(home / "kvd.exe").string(), "--restore", name, "--to", WinePath(to)}, dir.path());
  ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_NE(restore.out.find("Restored 3 files from " + name), std::string::npos) << restore.out;
  // Members are stored without the drive: Z:\tmp\... comes back below the folder as tmp\...
  for (const fs::path& file : {data / "new file.txt", data / ".dotfile", data / "sub dir" / "deep.bin"}) {
    const fs::path back = to / file.relative_path();
    ASSERT_TRUE(fs::exists(back)) << back;
    EXPECT_EQ(ReadFile(back), ReadFile(file)) << back;
  }
  const std::string record = ReadFile(home / "ftp.record");
  EXPECT_NE(record.find("\r\nget kvd/" + name + " "), std::string::npos) << record;
  EXPECT_NE(record.find("\r\nquote SIZE kvd/" + name + "\r\n"), std::string::npos) << record;
  for (const auto& e : fs::directory_iterator(home)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("kvd-restore")) << "the private folder stayed";
  }
}

// The whole folder as the newest index lists it, through ftp.exe: tar.exe
// takes no member list, so the archive is unpacked whole into a private
// folder inside the restore's folder and the index's files are moved out.
TEST_F(WineRun, AWholeFolderRestoreThroughFtpExe) {
  InstallTools();
  WriteIni();
  const ProcessResult run = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err << Log();
  fs::remove_all(home / "archive");

  const fs::path to = dir / "whole folder";
  const ProcessResult restore = Wine({(home / "kvd.exe").string(), "--restore", "--to", WinePath(to)}, dir.path());
  ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_NE(restore.out.find("Restored 3 files ("), std::string::npos) << restore.out;
  EXPECT_NE(restore.out.find(" from 1 archive(s) into "), std::string::npos) << restore.out;
  for (const fs::path& file : {data / "new file.txt", data / ".dotfile", data / "sub dir" / "deep.bin"}) {
    const fs::path back = to / file.relative_path();
    ASSERT_TRUE(fs::exists(back)) << back;
    EXPECT_EQ(ReadFile(back), ReadFile(file)) << back;
  }
  // The month-old file days=3 left out is in the index, in no archive.
  EXPECT_NE(restore.err.find("1 file(s) of the folder on "), std::string::npos) << restore.err;
  EXPECT_TRUE(fs::exists(to / ".kvd-restore-missing.txt"));
  EXPECT_FALSE(fs::exists(to / ".kvd-restore-unpacking")) << "the private folder stayed";
  EXPECT_FALSE(fs::exists(to / ".kvd-restore-unfinished"));
}

TEST_F(WineRun, AnS3RunHandsCurlItsKeysInAFileOnly) {
  InstallTools();
  fs::copy_file(kStandins / "curl.exe", home / "curl.exe");
  WriteFile(home / "kvd.ini",
            "[settings]\r\nname=e2e\r\nfolder=" + WinePath(data) + "\r\ndays=3\r\n"
            "[s3]\r\nendpoint=https://rgw.example:7480\r\nbucket=backups\r\nprefix=host1\r\n"
            "access_key=KVDACCESS\r\nsecret_key=s3cret-key\r\nca_file=C:\\kvd\\ca.pem\r\n"
            "[smtp]\r\nserver=127.0.0.1\r\nport=" + servers.smtpPort + "\r\n"
            "sender=kvd@e2e.test\r\nrecipient=ops@e2e.test\r\n");
  const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  std::vector<std::string> lines = HappyLines();
  lines[7] = "Sending archive to s3://backups/host1/ at https://rgw.example:7480";
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(lines)))) << Log();
  const std::string base = RunBase();
  ASSERT_FALSE(base.empty());

  // The PUT, then the HEAD that proves it; the keys only in the file.
  const std::string record = ReadFile(home / "curl.record");
  // Then the same two for the digest file, the index and its digest file,
  // after a listing before the list; named for the process.
  EXPECT_EQ(CurlArgLines(record), std::vector<std::string>(9, "args=-q -K s3config-PID.txt"));
  for (const std::string& line : std::vector<std::string>{"aws-sigv4 = \"aws:amz:us-east-1:s3\"", "user = \"KVDACCESS:s3cret-key\"",
        "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"", "cacert = \"C:\\\\kvd\\\\ca.pem\"",
        "proto = \"=https\"", "url = \"https://rgw.example:7480/backups/host1/" + base + ".tar.gz\"",
        "upload-file = \"archive\\\\" + base + ".tar.gz\"", "header = \"Content-MD5: "}) {
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
  }
  EXPECT_EQ(SecretFilesIn(home), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(home / "curl-remote" / "backups" / "host1" / (base + ".tar.gz")),
            ReadFile(home / "archive" / (base + ".tar.gz")));
  const auto mails = servers.Mails();
  ASSERT_EQ(mails.size(), 3u);
  for (const auto& mail : mails) EXPECT_EQ(mail.find("s3cret"), std::string::npos);
  EXPECT_EQ(Log().find("s3cret"), std::string::npos);
}

// The TLS mail peers of the Linux notification tests (a throw-away CA, a
// login required), for whole runs with [smtp] security set.
class TlsMailPeer {
 public:
  TlsMailPeer() {
    peer_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kPython, ScriptPath("mail/smtp_tls_peer.py"), dir_.str()},
        std::map<std::string, std::string>{}, (dir_ / "peer.log").string());
    const std::string ports = WaitForFile(dir_ / "ports", 30s);
    const std::regex entry("\"(\\w+)\": (\\d+)");
    for (std::sregex_iterator it(ports.begin(), ports.end(), entry), end; it != end; ++it) {
      ports_[(*it)[1]] = (*it)[2];
    }
    if (ports_.size() != 7) throw std::runtime_error("the TLS peer did not start: " + ReadFile(dir_ / "peer.log"));
  }
  const std::string& Port(const std::string& setup) const { return ports_.at(setup); }
  std::string CaFile() const { return WinePath(dir_ / "ca.pem"); }
  // "COMMAND tls|plain" for each event of a setup, a login's with its mechanism.
  std::vector<std::string> Events(const std::string& setup) const {
    std::vector<std::string> events;
    std::istringstream in(ReadFile(dir_ / "events.jsonl"));
    const std::regex field("\"(setup|event|tls|mechanism)\": \"?(\\w+)\"?");
    for (std::string line; std::getline(in, line);) {
      std::map<std::string, std::string> f;
      for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) f[(*it)[1]] = (*it)[2];
      if (f["setup"] != setup) continue;
      std::string e = f["event"] + (f["tls"] == "true" ? " tls" : " plain");
      if (f.count("mechanism")) e += " " + f["mechanism"];
      events.push_back(e);
    }
    return events;
  }

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> peer_;
  std::map<std::string, std::string> ports_;
};

class WineTlsRun : public WineRun {
 protected:
  // The run's kvd.ini with the mail going to one of the TLS peer's setups.
  void WriteTlsIni(const std::string& setup, const std::string& security, bool withCaFile = true) {
    WriteFile(home / "kvd.ini",
              "[settings]\r\nname=e2e\r\nfolder=" + WinePath(data) + "\r\ndays=3\r\n"
              "[ftp]\r\nserver=127.0.0.1 " + servers.ftpPort + "\r\nuser=backup\r\npassword=s3cret\r\n"
              "folder=kvd\r\n[smtp]\r\nserver=127.0.0.1\r\nport=" + tls.Port(setup) + "\r\n"
              "security=" + security + "\r\nuser=kvd-user\r\npassword=s3cret-Pa55\r\n" +
              (withCaFile ? "ca_file=" + tls.CaFile() + "\r\n" : std::string()) +
              "sender=kvd@e2e.test\r\nrecipient=ops@e2e.test\r\n");
  }

  TlsMailPeer tls;
};

TEST_F(WineTlsRun, AWholeRunWithStartTlsAndALoginMailsAllThree) {
  InstallTools();
  WriteTlsIni("starttls_plain", "starttls");
  const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  std::vector<std::string> expected;
  for (int mail = 0; mail < 3; ++mail) {
    expected.insert(expected.end(), {"EHLO plain", "EHLO tls", "AUTH tls PLAIN", "MAIL tls", "DATA tls"});
  }
  EXPECT_EQ(tls.Events("starttls_plain"), expected);
  EXPECT_TRUE(std::regex_match(Log(), std::regex(WineBlockPattern(HappyLines())))) << Log();
}

// A certificate kvd may not accept costs each mail with its reason, never
// the backup, and nothing of a mail crosses the connection.
TEST_F(WineTlsRun, ARefusedCertificateCostsTheMailsNotTheBackup) {
  struct Case {
    std::string setup, security;
    bool withCaFile;
    std::string reason;
  } cases[] = {
      {"tls_expired", "tls", true, "certificate has expired"},
      {"tls", "tls", false, "unable to get local issuer certificate"},
  };
  InstallTools();
  for (const Case& c : cases) {
    WriteTlsIni(c.setup, c.security, c.withCaFile);
    const ProcessResult r = Wine({(home / "kvd.exe").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << c.setup << r.err;
    const std::string warning = "not sent: TLS certificate not accepted: " + c.reason;
    std::size_t count = 0;
    for (std::size_t at = 0; (at = r.err.find(warning, at)) != std::string::npos; at += warning.size()) ++count;
    EXPECT_EQ(count, 3u) << c.setup << ": " << r.err;
    EXPECT_EQ(tls.Events(c.setup), std::vector<std::string>{}) << c.setup;
    const fs::path uploaded = servers.Uploaded(RunBase() + ".tar.gz");
    EXPECT_TRUE(fs::exists(uploaded)) << c.setup;
    fs::remove(uploaded);  // so the next case shows its own upload
  }
}

}  // namespace
}  // namespace kvd::test
