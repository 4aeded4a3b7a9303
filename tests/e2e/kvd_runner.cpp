/*
 * Runs the real kvd program against local servers and gathers what it leaves on disk for the tests
 * to check. A test builds Servers first, since the ini needs its ports, then starts kvd through
 * KvdInstall; RunDaysAgo only adds a faketime prefix and hands over to Run. Uploads and mails land
 * in folders below the servers' temporary directory, so the checks read files instead of asking
 * the servers. PatternLine and BlockPattern share a mark character that tells ready-made
 * expressions from literal log lines. The long nightly check reaches its store only through the
 * three functions of NightlyStore, so it does not depend on the kind of store.
 */
#include "e2e/kvd_runner.h"

#include <ctime>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kvd::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ScriptPath(const char* relative) { return (fs::path(KVD_SOURCE_DIR) / "tests" / relative).string(); }

// dir_ is declared before folder_ and so exists when this path is built. The space in the name
// puts one into the program's path on each run.
KvdInstall::KvdInstall() : folder_(dir_ / "kvd home") {
  fs::create_directory(folder_);
  fs::copy_file(fs::path(KVD_BINARY_DIR) / "src" / "kvd", folder_ / "kvd");
}

ProcessResult KvdInstall::Run(const std::map<std::string, std::string>& env,
                              const std::vector<std::string>& prefix,
                              const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.workingDirectory = elsewhere_.str();
  options.environment = {{"LC_ALL", "C"}};
  // The caller's variables come after the default, so env can replace LC_ALL.
  for (const auto& [k, v] : env) options.environment[k] = v;
  // The prefix comes first because it is the command that starts kvd, as in: faketime -f -2d, the
  // program, --list.
  std::vector<std::string> argv = prefix;
  argv.push_back((folder_ / "kvd").string());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

ProcessResult KvdInstall::RunDaysAgo(int daysAgo, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) const {
  std::vector<std::string> prefix;
  std::map<std::string, std::string> nightEnv = env;
  // Day 0 runs on the real clock without faketime, so it needs no NO_FAKE_STAT either. For other
  // days the variable is set last and wins over one in env.
  if (daysAgo != 0) {
    prefix = {"faketime", "-f", "-" + std::to_string(daysAgo) + "d"};
    nightEnv["NO_FAKE_STAT"] = "1";
  }
  return Run(nightEnv, prefix, args);
}

void WriteDated(const fs::path& path, const std::string& content, int daysAgo) {
  fs::create_directories(path.parent_path());
  WriteFile(path, content);
  // The time is set after the write, which would otherwise reset it to now. It goes back in steps
  // of 24 hours, not calendar days as DayName does.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
}

Servers::Servers(int ftpThrottle) {
  // The folders must be there before the servers start, as their paths are handed over on the
  // command line.
  fs::create_directories(dir_ / "ftp" / "kvd");
  fs::create_directories(dir_ / "ftp" / "locked");
  fs::create_directories(dir_ / "mail");
  std::vector<std::string> ftp{kPython, ScriptPath("upload/ftp_server.py"), (dir_ / "ftp").string(),
                               "backup", "s3cret", (dir_ / "ftp.port").string(), "--read-only=locked"};
  if (ftpThrottle > 0) ftp.push_back("--throttle=" + std::to_string(ftpThrottle));
  ftp_ = std::make_unique<BackgroundProcess>(ftp, std::map<std::string, std::string>{}, (dir_ / "ftp.out").string());
  smtp_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{kPython, ScriptPath("e2e/smtp_server.py"), (dir_ / "mail").string(),
                               (dir_ / "smtp.port").string()},
      std::map<std::string, std::string>{}, (dir_ / "smtp.out").string());
  // This server also gets the mail folder, which lets it tell how many mails had come before a
  // request.
  http_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{kPython, ScriptPath("tools/http_server.py"), (dir_ / "http.port").string(),
                               (dir_ / "http.log").string(), (dir_ / "mail").string()},
      std::map<std::string, std::string>{}, (dir_ / "http.out").string());
  // All three processes are started before the first wait, so their start-up times overlap. Each
  // port file's content is the port, and an empty answer means that none came within 20 seconds.
  ftpPort = WaitForFile(dir_ / "ftp.port", 20s, ftp_.get());
  smtpPort = WaitForFile(dir_ / "smtp.port", 20s, smtp_.get());
  httpPort = WaitForFile(dir_ / "http.port", 20s, http_.get());
  if (ftpPort.empty() || smtpPort.empty() || httpPort.empty()) {
    // The servers' own output goes into the message, because the temporary directory goes away
    // with this object.
    throw std::runtime_error("a loopback server did not start: " + ReadFile(dir_ / "ftp.out") +
                             ReadFile(dir_ / "smtp.out") + ReadFile(dir_ / "http.out"));
  }
}

std::vector<std::string> Servers::FilesOutsideKvd() const {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "ftp")) {
    // The closing "/" keeps a sibling whose name merely begins with kvd from counting as inside
    // it.
    if (e.is_regular_file() && !e.path().string().starts_with((dir_ / "ftp" / "kvd").string() + "/")) {
      files.push_back(e.path().string());
    }
  }
  return files;
}

std::vector<std::string> Servers::Mails() const { return MailsIn(dir_ / "mail"); }

std::vector<std::string> MailsIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".eml") names.push_back(e.path().string());
  }
  // A directory is read in no particular order, so arrival order rests on the mail files' names
  // sorting that way.
  std::sort(names.begin(), names.end());
  std::vector<std::string> mails;
  for (const auto& n : names) mails.push_back(ReadFile(n));
  return mails;
}

std::set<std::string> WriteRunData(const fs::path& folder, const std::string& binName) {
  fs::create_directories(folder / "sub dir");
  fs::create_directories(folder / ".hidden dir");
  WriteFile(folder / "new file.txt", "fresh\n");
  WriteFile(folder / "sub dir" / binName, std::string(5000, '\x07'));
  WriteFile(folder / ".dotfile", "listed\n");
  WriteFile(folder / ".hidden dir" / "secret.txt", "skipped with its folder\n");
  WriteFile(folder / "old.txt", "too old\n");
  // Thirty days is far past the three days of the run this data is meant for.
  fs::last_write_time(folder / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  return {(folder / "new file.txt").string(), (folder / "sub dir" / binName).string(), (folder / ".dotfile").string()};
}

namespace {
const char kPatternMark = '\x01';  // no log line holds it
}  // namespace

std::string PatternLine(const std::string& regex) { return kPatternMark + regex; }

std::string AnySummary(const std::string& outcome) {
  // Matches sizes such as "512 B" or "3.4 MiB".
  const std::string size = R"(\d+(\.\d)? (B|KiB|MiB|GiB))";
  return PatternLine(R"(Summary: \d+ file\(s\), )" + size + " read, archive " + size +
                     R"(, run \d+\.\d s, \d+ warning\(s\), )" + outcome);
}

// Builds one expression for the whole block. lineEnd and stamp go in unescaped, so they are read
// as expressions themselves.
std::string BlockPattern(const std::vector<std::string>& lines, const std::string& lineEnd,
                         const std::string& stamp) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string p = "--- Start of log, system time: " + stamp + " ---" + lineEnd;
  for (const auto& line : lines) {
    // A marked line loses its mark and is used as it is. In other lines each special character
    // gets a backslash, so "1 file(s)" becomes "1 file\(s\)" and matches only itself.
    p += (!line.empty() && line[0] == kPatternMark ? line.substr(1) : std::regex_replace(line, special, R"(\$&)")) +
         lineEnd;
  }
  // The second line end is the empty line that closes a block.
  p += "--- End of log, system time: " + stamp + " ---" + lineEnd + lineEnd;
  return p;
}

std::vector<std::string> SecretFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if ((name.starts_with("commandlist") || name.starts_with("curlconfig") || name.starts_with("s3config")) &&
        name.ends_with(".txt")) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// bytes as a plain file in dir: decrypted with identity when name ends in
// ".age".
fs::path Plain(const fs::path& dir, const std::string& name, const std::string& bytes, const std::string& identity) {
  const fs::path file = dir / name;
  WriteFile(file, bytes);
  if (!name.ends_with(".age")) return file;
  // Cuts the four characters of ".age", so "x.tar.gz.age" is decrypted to "x.tar.gz" beside it.
  const fs::path plain = dir / (name.substr(0, name.size() - 4));
  const ProcessResult r = RunProcess({"age", "-d", "-i", identity, "-o", plain.string(), file.string()});
  EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
  return plain;
}

}  // namespace

void ExpectAFileThatStoppedChangingStaysKept(const KvdInstall& kvd, const fs::path& data, const NightlyStore& store,
                                             const std::string& identity) {
  const fs::path steady = data / "steady.txt";
  // Fresh on the first night and older than days=1 on the last ones, so it stays only if kvd takes
  // care of it.
  WriteDated(steady, "written on the first night", 3);
  for (int night = 3; night >= 0; --night) {
    // A new daily file gives each night something to archive.
    WriteDated(data / "daily.txt", "night " + std::to_string(night), night);
    const ProcessResult r = store.night(night);
    ASSERT_EQ(r.exitCode, 0) << night << " days ago: " << r.err << kvd.Log();
    EXPECT_EQ(r.err, "") << night << " days ago: a good night prints nothing";
  }
  // The whole name must match, so digest files and indexes, which carry more after the archive's
  // name, are not counted as archives.
  const std::regex archiveName(R"(\d{4}\.\d\d\.\d\d-e2e\.tar\.(gz|zst)(\.age)?)");
  const std::set<std::string> onServer = store.names();
  std::vector<std::string> archives;
  std::string listing;
  for (const std::string& n : onServer) {
    listing += n + "\n";
    if (std::regex_match(n, archiveName)) archives.push_back(n);
  }
  // Fatal, as the lines below index both entries. The set is sorted and names begin with the date,
  // so archives[0] is the older one.
  ASSERT_EQ(archives.size(), 2u) << "the two newest archives\n" << listing << kvd.Log();
  EXPECT_TRUE(archives[0].starts_with(DayName(1)) && archives[1].starts_with(DayName(0))) << listing;
  TempDir work;
  std::set<std::string> holding;  // the server's archives that hold the file
  std::set<std::string> expected;
  for (const std::string& a : archives) {
    if (ArchiveMembers(Plain(work.path(), a, store.read(a), identity)).count(steady.string())) holding.insert(a);
    const std::string index = a + ".index.gz" + (a.ends_with(".age") ? ".age" : "");
    // Four names for each archive make eight in all. For an encrypted one ".age" appears twice in
    // the index's name: once from the archive, once at the end.
    for (const std::string& n : {a, a + ".md5", index, index + ".md5"}) expected.insert(n);
  }
  EXPECT_FALSE(holding.empty()) << "a kept archive on the server holds it\n" << listing << kvd.Log();
  EXPECT_EQ(onServer, expected) << "each archive with its digest file and index, nothing else";
  bool local = false;
  for (const auto& e : fs::directory_iterator(kvd / "archive")) {
    const std::string n = e.path().filename().string();
    if (std::regex_match(n, archiveName)) {
      // The "local " prefix keeps this copy from overwriting the server's archive of the same name
      // in the work folder.
      const fs::path plain = Plain(work.path(), "local " + n, ReadFile(e.path()), identity);
      local = local || ArchiveMembers(plain).count(steady.string());
    }
  }
  EXPECT_TRUE(local) << "and one in archive/";

  // The newest index names the holder of every file, and that archive is kept.
  const std::string indexName = archives.back() + ".index.gz" + (archives.back().ends_with(".age") ? ".age" : "");
  const std::string indexBytes = store.read(indexName);
  const ProcessResult index = RunProcess({"gzip", "-dc", Plain(work.path(), indexName, indexBytes, identity).string()});
  ASSERT_EQ(index.exitCode, 0) << indexName << ": " << index.err;
  std::smatch holder;
  ASSERT_TRUE(std::regex_search(index.out, holder, std::regex(R"(\n(\d{4}\.\d\d\.\d\d) \d+ \d+ steady\.txt\n)")))
      << index.out;
  // The index gives only the holder's date. Cutting the 10 characters of the date from the newest
  // archive's name leaves the ending, such as "-e2e.tar.gz", which completes the holder's name.
  EXPECT_TRUE(holding.count(holder[1].str() + archives.back().substr(10))) << "its holder is a kept archive\n" << index.out;
  EXPECT_NE(index.out.find("\n# end\n"), std::string::npos) << index.out;
  // The digest is taken over the bytes as stored, still encrypted if they are, not over the
  // unpacked index.
  WriteFile(work / "index bytes", indexBytes);
  std::string digest = Md5Hex(work / "index bytes");
  // Md5Hex answers in upper case, while the index's digest file is expected in lower case.
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(store.read(indexName + ".md5").substr(0, 32), digest) << "the index has a digest file of its own";
}

std::string Md5Hex(const fs::path& file) {
  std::string hex = RunProcess({"md5sum", file.string()}).out.substr(0, 32);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::set<std::string> ArchiveMembers(const fs::path& archive) {
  std::set<std::string> members;
  // GNU tar tells gzip from zstd by itself.
  std::istringstream in(RunProcess({"tar", "-tf", archive.string()}).out);
  for (std::string line; std::getline(in, line);) members.insert("/" + line);
  return members;
}

std::string DayName(int daysAgo) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The day may drop to zero or below, and mktime carries it into the month before: the 1st less 2
  // gives -1, two days before the 1st. Noon keeps a clock change of an hour from moving the date.
  t.tm_mday -= daysAgo;
  t.tm_hour = 12;
  std::mktime(&t);
  char text[48];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

}  // namespace kvd::test
