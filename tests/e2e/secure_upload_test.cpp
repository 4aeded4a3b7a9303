// Whole runs of the built kvd uploading over FTPS (vsftpd, explicit and
// implicit TLS) and SFTP (a separate OpenSSH sshd on a loopback port with
// internal-sftp), with a throw-away CA, host keys and a local test user
// made here. Needs root (the user, the servers) and the Debian servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "e2e/kvd_runner.h"
#include "e2e/night_drill.h"
#include "upload/curl_store.h"
#include "tools/run_tool.h"
#include "tools/tools_fixture.h"
#include "utils/secret_files.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Blanks, quotes and a backslash: the configuration curl reads must carry
// them whole. "s3cret" is what the leak checks look for.
const std::string kPassword = "pa55 \"s3cret\" \\x";
const char* const kPython = "/usr/bin/python3";

std::string RunOrThrow(const std::vector<std::string>& argv) {
  const ProcessResult r = RunProcess(argv);
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.err + r.out);
  return r.out;
}

// Binds (or connects) a new socket to the loopback port; whether it could.
bool OnLoopbackPort(int port, bool connecting) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const sockaddr* at = reinterpret_cast<sockaddr*>(&addr);
  const bool ok = (connecting ? connect(fd, at, sizeof addr) : bind(fd, at, sizeof addr)) == 0;
  close(fd);
  return ok;
}

// A port below the kernel's ephemeral range, free when tried: one that
// bind(0) hands out can be taken by an outgoing connection of a test running
// beside this one before the server binds it.
int FreePort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> among(10000, std::max(low, 10001) - 1);
  for (int i = 0; i < 200; ++i) {
    const int port = among(pick);
    if (OnLoopbackPort(port, false)) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

bool Listens(int port) { return OnLoopbackPort(port, true); }

void WaitListening(int port, const fs::path& log) {
  for (int i = 0; i < 200; ++i) {
    if (Listens(port)) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("server on port " + std::to_string(port) + " did not start: " + ReadFile(log));
}

// Calls each(pid, its /proc folder) for every process. Processes come and
// go while this walks, so nothing here throws for one that went: the walk
// also runs in destructors and in a watching thread.
void ForEachProcess(const std::function<void(int, const fs::path&)>& each) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    each(std::stoi(name), it->path());
  }
}

// A process's command line, "" once it is gone. Read through ReadFile: a
// process reaped between the open and the read makes the read fail (ESRCH),
// which a stream iterator would throw.
std::string CommandLine(const fs::path& proc) { return ReadFile(proc / "cmdline"); }

bool DescendsFromUs(int pid) {
  for (int p = pid; p > 1;) {
    const std::string stat = ReadFile("/proc/" + std::to_string(p) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return false;
    std::istringstream in(stat.substr(close + 2));
    std::string state;
    in >> state >> p;
    if (p == getpid()) return true;
  }
  return false;
}

// The processes named so that descend from this test process.
std::vector<int> Descendants(const std::string& name) {
  std::vector<int> pids;
  ForEachProcess([&](int pid, const fs::path& proc) {
    if (ReadFile(proc / "comm") == name + "\n" && DescendsFromUs(pid)) pids.push_back(pid);
  });
  return pids;
}

// Whether a curl still works in folder (tools start in the program's
// folder), which a run would have left behind.
bool CurlRunsIn(const fs::path& folder) {
  const fs::path where = fs::canonical(folder);
  bool found = false;
  ForEachProcess([&](int, const fs::path& proc) {
    if (ReadFile(proc / "comm") != "curl\n") return;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(proc / "cwd", ec);
    if (!ec && cwd == where) found = true;
  });
  return found;
}

// Ends what a server left: its listener and every session process, found
// by a text only they hold on their command line (the test's own
// configuration path) or by the throw-away user they run as.
void KillProcessesWhere(const std::function<bool(const fs::path&)>& match) {
  ForEachProcess([&](int pid, const fs::path& proc) {
    if (pid != getpid() && match(proc)) kill(pid, SIGKILL);
  });
}

void KillProcessesMentioning(const std::string& text) {
  KillProcessesWhere([&](const fs::path& proc) { return CommandLine(proc).find(text) != std::string::npos; });
}

void KillProcessesOfUser(const std::string& uid) {
  KillProcessesWhere([&](const fs::path& proc) {
    std::smatch m;
    const std::string status = ReadFile(proc / "status");
    return std::regex_search(status, m, std::regex("\nUid:\\t(\\d+)")) && m[1] == uid;
  });
}

// The throw-away CA, certificates, keys and login the servers use.
struct Credentials {
  Credentials() {
    const fs::path d = dir.path();
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    auto ca = [&](const std::string& name) {
      RunOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", (d / (name + ".key")).string(), "-out", (d / (name + ".pem")).string(), "-days", "2",
           "-subj", "/CN=" + name});
    };
    ca("kvd-test-ca");
    ca("other-ca");
    // The server's certificate names localhost only, so 127.0.0.1 is another name.
    RunOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=localhost"});
    WriteFile(d / "ext.cnf", "subjectAltName=DNS:localhost\n");
    RunOrThrow({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "kvd-test-ca.pem").string(),
         "-CAkey", (d / "kvd-test-ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(),
         "-days", "2", "-extfile", (d / "ext.cnf").string()});
    for (const char* key : {"host_key", "other_host_key", "user_key"}) {
      RunOrThrow({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / key).string()});
    }
    user = "kvdt" + std::to_string(getpid() % 1000000);
    home = d / "home";
    fs::create_directories(home / "kvd");
    RunOrThrow({"useradd", "-M", "-d", home.string(), "-s", "/bin/sh", user});
    created = true;
    RunProcess({"chpasswd"}, ProcessOptions{{}, {}, user + ":" + kPassword + "\n"});
    RunOrThrow({"chown", "-R", user, home.string()});
    WriteFile(d / "authorized_keys", ReadFile(d / "user_key.pub"));
  }
  ~Credentials() {
    if (!created) return;
    const std::string uid = RunProcess({"id", "-u", user}).out;
    // A session the servers left behind would keep the user in use.
    for (int i = 0; i < 20; ++i) {
      if (!uid.empty()) KillProcessesOfUser(uid.substr(0, uid.find('\n')));
      if (RunProcess({"userdel", user}).exitCode == 0) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string Fingerprint(const char* key) const {
    const std::string out = RunOrThrow({"ssh-keygen", "-lf", (dir / (std::string(key) + ".pub")).string()});
    return out.substr(out.find(' ') + 1, out.find(' ', out.find(' ') + 1) - out.find(' ') - 1);
  }
  TempDir dir;
  std::string user;
  fs::path home;
  bool created = false;
};

class Vsftpd {
 public:
  // maxRate: bytes a second a session may move; 0: no limit.
  Vsftpd(const Credentials& c, bool implicit, int maxRate = 0) : port_(FreePort()) {
    fs::create_directories(dir_ / "empty");
    std::string conf =
        "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
        "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=077\n"
        "secure_chroot_dir=" + (dir_ / "empty").string() +
        "\npam_service_name=vsftpd\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
        "ssl_enable=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\n"
        // vsftpd's own default (DES-CBC3-SHA) is refused by today's OpenSSL.
        "ssl_ciphers=HIGH\nrsa_cert_file=" + (c.dir / "server.pem").string() +
        "\nrsa_private_key_file=" + (c.dir / "server.key").string() + "\n";
    if (implicit) conf += "implicit_ssl=YES\n";
    if (maxRate > 0) conf += "local_max_rate=" + std::to_string(maxRate) + "\n";
    // A session a refused client left must not wait long for it.
    conf += "idle_session_timeout=30\ndata_connection_timeout=30\n";
    WriteFile(dir_ / "vsftpd.conf", conf);
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/sbin/vsftpd", (dir_ / "vsftpd.conf").string()},
        std::map<std::string, std::string>{}, (dir_ / "out").string());
    WaitListening(port_, dir_ / "out");
  }
  ~Vsftpd() { KillProcessesMentioning((dir_ / "vsftpd.conf").string()); }
  int Port() const { return port_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<BackgroundProcess> server_;
};

class Sshd {
 public:
  explicit Sshd(const Credentials& c) : port_(FreePort()) {
    // sshd's privilege separation folder, which Debian makes when the
    // service starts; the system's sshd itself is never touched.
    fs::create_directories("/run/sshd");
    WriteFile(dir_ / "sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                  (c.dir / "host_key").string() + "\nPidFile " + (dir_ / "sshd.pid").string() +
                  "\nUsePAM yes\nKbdInteractiveAuthentication no\nPasswordAuthentication yes\n"
                  "PubkeyAuthentication yes\nAuthorizedKeysFile " + (c.dir / "authorized_keys").string() +
                  "\nStrictModes no\nSubsystem sftp internal-sftp\nForceCommand internal-sftp\nAllowUsers " +
                  c.user + "\nLogLevel VERBOSE\n");
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
        std::map<std::string, std::string>{}, (dir_ / "out").string());
    WaitListening(port_, dir_ / "out");
  }
  ~Sshd() { KillProcessesMentioning((dir_ / "sshd_config").string()); }
  int Port() const { return port_; }
  std::string Log() const { return ReadFile(dir_ / "out"); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<BackgroundProcess> server_;
};

class MailServer {
 public:
  MailServer() {
    fs::create_directories(dir_ / "mail");
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kPython, (fs::path(KVD_SOURCE_DIR) / "tests/e2e/smtp_server.py").string(),
                                 (dir_ / "mail").string(), (dir_ / "port").string()},
        std::map<std::string, std::string>{}, (dir_ / "out").string());
    port = WaitForFile(dir_ / "port", 20s);
    if (port.empty()) throw std::runtime_error("smtp server did not start: " + ReadFile(dir_ / "out"));
  }
  std::vector<std::string> Mails() const { return MailsIn(dir_ / "mail"); }
  std::string port;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> server_;
};

std::string Subject(const std::string& mail) {
  std::smatch m;
  return std::regex_search(mail, m, std::regex("\r\nSubject: ([^\r\n]*)")) ? m[1].str() : "";
}

// What a run showed: its result, and whether the password was ever on a
// command line while it ran (scanned the whole time), and whether curl was seen.
struct WatchedRun {
  ProcessResult result;
  std::string passwordOnCommandLine;  // the command line that held it
  bool curlSeen = false;
};

class SecureUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!IsRoot()) return;
    for (const char* p : {"/usr/sbin/vsftpd", "/usr/sbin/sshd", "/usr/bin/curl"}) {
      if (!fs::exists(p)) return;
    }
    creds_ = new Credentials;
    explicit_ = new Vsftpd(*creds_, false);
    implicit_ = new Vsftpd(*creds_, true);
    sshd_ = new Sshd(*creds_);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete implicit_;
    delete explicit_;
    delete creds_;
    sshd_ = nullptr;
    implicit_ = explicit_ = nullptr;
    creds_ = nullptr;
  }

  void SetUp() override {
    if (!creds_) GTEST_SKIP() << "needs root, vsftpd, sshd and curl";
    data = kvd.folder().parent_path() / "data";
    fs::create_directories(data);
    // A few hundred KB that no compressor shrinks.
    WriteRandomFile("payload.bin", 300 * 1024, 42);
    for (const auto& e : fs::directory_iterator(Remote())) fs::remove_all(e.path());
  }

  // Bytes no compressor shrinks, the same for the same seed.
  void WriteRandomFile(const std::string& name, std::size_t size, unsigned seed) const {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    WriteFile(data / name, bytes);
  }

  static fs::path Remote() { return creds_->home / "kvd"; }
  const Credentials& C() const { return *creds_; }

  std::string Tls(int port, const std::string& extra, const std::string& folder = "kvd") const {
    return "server=localhost " + std::to_string(port) + "\nuser=" + C().user + "\npassword=" + kPassword +
           "\nfolder=" + folder + "\nca_file=" + (C().dir / "kvd-test-ca.pem").string() + "\n" + extra;
  }
  std::string Sftp(const std::string& extra) const {
    return "server=127.0.0.1 " + std::to_string(sshd_->Port()) + "\nuser=" + C().user +
           "\nfolder=kvd\nsecurity=sftp\n" + extra;
  }

  void WriteIni(const std::string& ftp) {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n[ftp]\n" + ftp +
                 "[smtp]\nserver=127.0.0.1\nport=" + mail.port + "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  // kvd started in the background on a few MB (random bytes of the seed)
  // for the slow server over explicit TLS; see WaitForPartGrowing.
  std::unique_ptr<BackgroundProcess> StartSlowUpload(const Vsftpd& slow, unsigned seed) {
    WriteRandomFile("large.bin", 3 * 1024 * 1024, seed);
    WriteIni(Tls(slow.Port(), "security=tls\n"));
    return std::make_unique<BackgroundProcess>(std::vector<std::string>{(kvd / "kvd").string()},
                                               std::map<std::string, std::string>{{"LC_ALL", "C"}},
                                               (kvd.folder().parent_path() / "out").string());
  }

  WatchedRun RunWatched() {
    WatchedRun w;
    std::exception_ptr watchFailed;
    {
      // Stopped and joined however this scope is left; what goes wrong in it
      // fails the test here instead of ending the test program.
      std::jthread watcher([&](std::stop_token stop) {
        try {
          while (!stop.stop_requested()) {
            ForEachProcess([&](int pid, const fs::path& proc) {
              // Only what this test started: other tests on the machine have passwords of their own.
              if (!DescendsFromUs(pid)) return;
              const std::string cmd = CommandLine(proc);
              if (cmd.find("s3cret") != std::string::npos) w.passwordOnCommandLine = cmd;
              if (cmd.starts_with("curl")) w.curlSeen = true;
            });
            std::this_thread::sleep_for(5ms);
          }
        } catch (...) {
          watchFailed = std::current_exception();
        }
      });
      w.result = kvd.Run();
    }
    if (watchFailed) {
      try {
        std::rethrow_exception(watchFailed);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "watching the command lines failed: " << e.what();
      }
    }
    return w;
  }

  std::string ArchiveName() const {
    if (!fs::exists(kvd / "archive")) return "";
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      std::smatch m;
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, m, std::regex(R"((\d{4}\.\d\d\.\d\d)-e2e\.txt)"))) return m[1].str() + "-e2e.tar.gz";
    }
    return "";
  }

  // Whether a .part with bytes in it is in the remote folder. It is renamed
  // or removed while this looks, so a file that went is just not there.
  // Whether the upload is seen arriving within 30 s.
  static bool WaitForPartGrowing() {
    for (int i = 0; i < 3000; ++i) {
      if (PartGrowing()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static bool PartGrowing() {
    std::error_code ec;
    for (fs::directory_iterator it(Remote(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sizeEc;
      if (it->path().extension() == ".part" && fs::file_size(it->path(), sizeEc) > 0 && !sizeEc) return true;
    }
    return false;
  }

  std::set<std::string> RemoteNames() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Remote())) names.insert(e.path().filename().string());
    return names;
  }

  void ExpectNoSecretAnywhere(const WatchedRun& w) {
    EXPECT_EQ(w.passwordOnCommandLine, "");
    for (const std::string& text : {kvd.Log(), w.result.err, w.result.out}) {
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
    for (const auto& m : mail.Mails()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
    EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  }

  // A whole run that must upload: exit 0, the archive under its final name
  // byte for byte, no .part, the usual log and mails, no secret anywhere.
  void ExpectUploaded(const std::string& label) {
    SCOPED_TRACE(label);
    const std::size_t mailsBefore = mail.Mails().size();
    const WatchedRun w = RunWatched();
    ASSERT_EQ(w.result.exitCode, 0) << w.result.err << kvd.Log();
    EXPECT_TRUE(w.curlSeen);
    const std::string name = ArchiveName();
    EXPECT_EQ(RemoteNames(),
              (std::set<std::string>{name, name + ".md5", name + ".index.gz", name + ".index.gz.md5"}));
    EXPECT_EQ(ReadFile(Remote() / name), ReadFile(kvd / "archive" / name));
    EXPECT_EQ(ReadFile(Remote() / (name + ".index.gz")), ReadFile(kvd / "archive" / (name + ".index.gz")));
    EXPECT_EQ(ReadFile(Remote() / (name + ".md5")), ReadFile(kvd / "archive" / (name + ".md5")));
    const std::string log = kvd.Log();
    const auto blockStart = log.rfind("--- Start of log");
    ASSERT_NE(blockStart, std::string::npos) << log;
    const std::string block = log.substr(blockStart);
    EXPECT_NE(block.find("Sending archive to "), std::string::npos) << block;
    EXPECT_NE(block.find("\nDone sending archive\nSummary: "), std::string::npos) << block;
    EXPECT_EQ(block.find("Warning"), std::string::npos) << block;
    const auto mails = mail.Mails();
    ASSERT_EQ(mails.size(), mailsBefore + 3);
    EXPECT_NE(Subject(mails.back()).find("Backup completed: e2e"), std::string::npos);
    ExpectNoSecretAnywhere(w);
  }

  // A whole run that must fail: exit 1, the error line, the failure mail,
  // nothing under the final name, no secret anywhere.
  void ExpectRefused(const std::string& label, const std::string& messageStart, const std::string& messagePart) {
    SCOPED_TRACE(label);
    fs::remove(kvd / "log" / "kvd.log");
    const std::size_t mailsBefore = mail.Mails().size();
    const WatchedRun w = RunWatched();
    EXPECT_EQ(w.result.exitCode, 1) << w.result.err;
    const std::string log = kvd.Log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\nError: ([^\n]*)\nSummary: "))) << log;
    const std::string message = m[1];
    EXPECT_TRUE(message.starts_with(messageStart)) << message;
    EXPECT_NE(message.find(messagePart), std::string::npos) << message;
    const auto mails = mail.Mails();
    ASSERT_GT(mails.size(), mailsBefore);
    EXPECT_NE(Subject(mails.back()).find("Backup failed: e2e"), std::string::npos);
    EXPECT_NE(mails.back().find("de backup mislukt: " + messageStart), std::string::npos) << mails.back();
    const std::string name = ArchiveName();
    if (!name.empty()) {
      EXPECT_FALSE(fs::exists(Remote() / name)) << "nothing under the final name";
    }
    ExpectNoSecretAnywhere(w);
  }

  static Credentials* creds_;
  static Vsftpd* explicit_;
  static Vsftpd* implicit_;
  static Sshd* sshd_;
  KvdInstall kvd;
  MailServer mail;
  fs::path data;
};

Credentials* SecureUpload::creds_ = nullptr;
Vsftpd* SecureUpload::explicit_ = nullptr;
Vsftpd* SecureUpload::implicit_ = nullptr;
Sshd* SecureUpload::sshd_ = nullptr;

TEST_F(SecureUpload, EveryModeStoresTheArchiveUnderItsFinalNameOnly) {
  WriteIni(Tls(explicit_->Port(), "security=tls\n"));
  ExpectUploaded("explicit FTPS");

  // A .part an interrupted run left is overwritten.
  const std::string name = ArchiveName();
  for (const auto& e : fs::directory_iterator(Remote())) fs::remove(e.path());
  WriteFile(Remote() / (name + ".part"), "left by a run that was cut off");
  RunOrThrow({"chown", C().user, (Remote() / (name + ".part")).string()});
  WriteIni(Tls(implicit_->Port(), "security=implicit\n"));
  ExpectUploaded("implicit FTPS over a leftover .part");

  for (const auto& e : fs::directory_iterator(Remote())) fs::remove(e.path());
  WriteIni(Sftp("password=" + kPassword + "\nhost_key=" + C().Fingerprint("host_key") + "\n"));
  ExpectUploaded("SFTP, password login, pinned host key");

  // The same day's archive again: the previous copy is replaced, since an
  // SFTP rename would not.
  const fs::path knownHosts = C().dir / "known_hosts";
  WriteFile(knownHosts, "# test\n[127.0.0.1]:" + std::to_string(sshd_->Port()) + " " +
                            ReadFile(C().dir / "host_key.pub"));
  WriteFile(Remote() / name, "an older copy");
  RunOrThrow({"chown", C().user, (Remote() / name).string()});
  WriteIni(Sftp("known_hosts=" + knownHosts.string() + "\nkey_file=" + (C().dir / "user_key").string() + "\n"));
  ExpectUploaded("SFTP, ed25519 key login, known_hosts, over an older copy");
}

TEST_F(SecureUpload, TenFtpsUploadsInARowAllArrive) {
  WriteIni(Tls(explicit_->Port(), "security=tls\n"));
  for (int i = 0; i < 10; ++i) {
    for (const auto& e : fs::directory_iterator(Remote())) fs::remove(e.path());
    ExpectUploaded("upload " + std::to_string(i + 1));
    if (HasFatalFailure()) return;
  }
}

TEST_F(SecureUpload, RefusalsFailTheRunAndLeaveNothingFinal) {
  const std::string sshdLogBefore = sshd_->Log();
  const std::string pinned = "host_key=" + C().Fingerprint("host_key") + "\n";
  struct Case {
    std::string label, ftp, start, part;
  } cases[] = {
      {"unknown security", Tls(explicit_->Port(), "security=ftps\n"), "Unknown [ftp] security \"ftps\"", ""},
      {"sftp without a pinned key", Sftp("password=" + kPassword + "\n"),
       "[ftp] host_key or known_hosts is needed for sftp", ""},
      {"certificate from another CA",
       "server=localhost " + std::to_string(explicit_->Port()) + "\nuser=" + C().user + "\npassword=" + kPassword +
           "\nfolder=kvd\nsecurity=tls\nca_file=" + (C().dir / "other-ca.pem").string() + "\n",
       "Upload failed: ", "exit status 60"},
      {"certificate for another name",
       "server=127.0.0.1 " + std::to_string(explicit_->Port()) + "\nuser=" + C().user + "\npassword=" + kPassword +
           "\nfolder=kvd\nsecurity=tls\nca_file=" + (C().dir / "kvd-test-ca.pem").string() + "\n",
       "Upload failed: ", "exit status 60"},
      {"host key that does not match", Sftp("password=" + kPassword + "\nhost_key=" + C().Fingerprint("other_host_key") + "\n"),
       "Upload failed: ", "exit status 60"},
      {"wrong password over FTPS",
       "server=localhost " + std::to_string(explicit_->Port()) + "\nuser=" + C().user +
           "\npassword=wrong-s3cret\nfolder=kvd\nsecurity=tls\nca_file=" + (C().dir / "kvd-test-ca.pem").string() + "\n",
       "Upload failed: ", "exit status 67"},
      {"wrong password over SFTP", Sftp("password=wrong-s3cret\n" + pinned), "Upload failed: ", "exit status 67"},
      {"missing remote folder", Tls(explicit_->Port(), "security=tls\n", "gone"), "Upload failed: ",
       "exit status 9"},
  };
  for (const Case& c : cases) {
    WriteIni(c.ftp);
    ExpectRefused(c.label, c.start, c.part);
  }
  EXPECT_TRUE(RemoteNames().empty() || RemoteNames() == std::set<std::string>{ArchiveName() + ".part"});
  EXPECT_FALSE(fs::exists(creds_->home / "gone")) << "no folder is created";
  // The run without a pinned key stopped before connecting: sshd saw only
  // the runs that had one (a mismatching key and a wrong password), each
  // once to look for the server's index (no record here yet) and once to
  // upload.
  const std::string sshdLog = sshd_->Log().substr(sshdLogBefore.size());
  int connections = 0;
  for (std::size_t at = sshdLog.find("Connection from"); at != std::string::npos;
       at = sshdLog.find("Connection from", at + 1)) {
    ++connections;
  }
  EXPECT_EQ(connections, 4) << sshdLog;
}

TEST_F(SecureUpload, AServerStoppedMidUploadEndsTheRunAfterTheTimeout) {
  // Slow enough to catch the transfer in progress; a few MB to send.
  Vsftpd slow(C(), false, 100 * 1024);
  WriteRandomFile("large.bin", 3 * 1024 * 1024, 7);
  WriteIni(Tls(slow.Port(), "security=tls\ntimeout=5\n"));

  std::atomic<bool> stopped{false};
  {
    // Joined however this scope is left.
    std::jthread stopper([&](std::stop_token stop) {
      for (int i = 0; i < 3000 && !stopped && !stop.stop_requested(); ++i) {
        if (PartGrowing()) {
          for (int pid : Descendants("vsftpd")) kill(pid, SIGSTOP);
          stopped = true;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    ExpectRefused("server stopped mid-upload", "Upload failed: ", "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  }
  EXPECT_TRUE(stopped) << "the upload was caught in progress";
  for (int pid : Descendants("vsftpd")) kill(pid, SIGCONT);
  EXPECT_FALSE(CurlRunsIn(kvd.folder())) << "curl was stopped with the run";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(Remote() / ArchiveName())) << "nothing final once the server goes on";
}

TEST_F(SecureUpload, ATerminateRequestStopsCurlAndItsConfigurationGoes) {
  Vsftpd slow(C(), false, 100 * 1024);
  const std::unique_ptr<BackgroundProcess> run = StartSlowUpload(slow, 9);
  ASSERT_TRUE(WaitForPartGrowing());
  EXPECT_EQ(SecretFilesIn(kvd.folder()).size(), 1u) << "the configuration lives while curl runs";
  run->Terminate();
  EXPECT_EQ(run->Wait(30s), 1);
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
  EXPECT_FALSE(CurlRunsIn(kvd.folder()));
  EXPECT_NE(kvd.Log().find("\nError: Stopped by a terminate request\n"), std::string::npos) << kvd.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(Remote() / ArchiveName()));
}

// Nothing is left to stop curl when kvd is killed outright: it dies with kvd.
TEST_F(SecureUpload, CurlDiesWithAKilledRun) {
  Vsftpd slow(C(), false, 100 * 1024);
  const std::unique_ptr<BackgroundProcess> run = StartSlowUpload(slow, 11);
  ASSERT_TRUE(WaitForPartGrowing());
  ASSERT_TRUE(CurlRunsIn(kvd.folder()));
  run->Signal(SIGKILL);
  run->Wait(10s);
  bool gone = false;
  for (int i = 0; i < 20 && !gone; ++i) {
    gone = !CurlRunsIn(kvd.folder());
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "curl still runs 2 s after kvd was killed";
}

TEST_F(SecureUpload, ListRemoveAndCheckAccessOverEachTransport) {
  TempDir work;  // curl's configuration is written in the current directory
  ScopedCurrentDirectory here(work.str());
  RemoteConfig base;
  base.user = C().user;
  base.password = kPassword;
  base.folder = "kvd";
  base.caFile = (C().dir / "kvd-test-ca.pem").string();
  base.hostKeySha256 = HostKeyBase64(C().Fingerprint("host_key"));
  base.timeoutSeconds = 20;
  struct Case {
    const char* name;
    RemoteSecurity security;
    int port;
  } cases[] = {{"tls", RemoteSecurity::kTls, explicit_->Port()},
               {"implicit", RemoteSecurity::kImplicit, implicit_->Port()},
               {"sftp", RemoteSecurity::kSftp, sshd_->Port()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteConfig config = base;
    config.security = c.security;
    config.host = c.security == RemoteSecurity::kSftp ? "127.0.0.1" : "localhost";
    config.port = c.port;
    config.server = config.host + " " + std::to_string(c.port);
    for (const char* name : {"2026.01.01-e2e.tar.gz", "2026.01.02-e2e b.tar.gz"}) {
      WriteFile(Remote() / name, "x");
      RunOrThrow({"chown", C().user, (Remote() / name).string()});
    }
    const auto store = MakeRemoteStore(config);
    EXPECT_NO_THROW(store->CheckAccess());
    std::vector<std::string> names = store->ListNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"2026.01.01-e2e.tar.gz", "2026.01.02-e2e b.tar.gz"}));
    store->Remove("2026.01.02-e2e b.tar.gz");
    EXPECT_EQ(RemoteNames(), std::set<std::string>{"2026.01.01-e2e.tar.gz"});
    EXPECT_THROW(store->Remove("2026.01.02-e2e b.tar.gz"), ToolStepError) << "a removal that did not happen";
    EXPECT_EQ(RemoteNames(), std::set<std::string>{"2026.01.01-e2e.tar.gz"});

    // A fetch hands on every byte and tells a missing file apart.
    const std::string payload = ReadFile(data / "payload.bin");
    WriteFile(Remote() / "2026.01.03-e2e c.tar.gz", payload);
    RunOrThrow({"chown", C().user, (Remote() / "2026.01.03-e2e c.tar.gz").string()});
    fs::create_directory(work / "fetch.1");
    std::string handed;
    EXPECT_EQ(store->Fetch("2026.01.03-e2e c.tar.gz",
                           {"fetch.1/c.tar.gz", [&](std::string_view piece) { handed.append(piece); }}),
              static_cast<std::int64_t>(payload.size()));
    EXPECT_TRUE(handed == payload) << handed.size() << " bytes handed on";
    EXPECT_THROW(store->Fetch("2026.01.04-e2e.tar.gz", {"fetch.1/d.tar.gz", [](std::string_view) {}}),
                 RemoteFileMissing);
    fs::remove_all(work / "fetch.1");
    fs::remove(Remote() / "2026.01.03-e2e c.tar.gz");

    config.folder = "gone";
    const auto missing = MakeRemoteStore(config);
    EXPECT_THROW(missing->CheckAccess(), ToolStepError);
    EXPECT_THROW(missing->ListNames(), ToolStepError);
    EXPECT_FALSE(fs::exists(creds_->home / "gone"));
    // This process's lock file stays while it runs (utils/secret_files.h).
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work.path())) {
      if (e.path().filename() != OwnerLockFileName(getpid())) left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the configuration goes with each request";
    fs::remove(Remote() / "2026.01.01-e2e.tar.gz");
  }
}

}  // namespace
}  // namespace kvd::test

namespace kvd::test {
namespace {

// The restore drill: each store and each kind of archive, a tree with
// nested folders, blanks and UTF-8 in its names backed up, the local
// archive deleted, and kvd --restore into a new folder gives every file
// back byte for byte with its modification time.
TEST_F(SecureUpload, RestoreDrillOverEveryStoreAndArchiveKind) {
  fs::create_directories(data / "nested" / "one level" / "two levels");
  WriteFile(data / "nested" / "one level" / "two levels" / "deep file.txt", "deep\n");
  WriteFile(data / "nested" / "\xC3\xBC-\xC3\xB1 \xE2\x82\xAC.txt", "utf-8\n");
  WriteFile(data / "a name with blanks.bin", std::string(70000, '\x01'));
  fs::last_write_time(data / "nested" / "one level" / "two levels" / "deep file.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(30));
  const fs::path key = kvd.folder().parent_path() / "restore.key";
  RunOrThrow({"age-keygen", "-o", key.string()});
  std::string publicKey = RunOrThrow({"age-keygen", "-y", key.string()});
  WriteFile(kvd / "recipients.txt", publicKey);

  Servers plain;
  struct Store {
    const char* what;
    std::string ftp;
    fs::path remote;
  } stores[] = {
      {"system ftp client, pyftpdlib",
       "server=127.0.0.1 " + plain.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n", plain.Uploaded("")},
      {"FTPS, vsftpd", Tls(explicit_->Port(), "security=tls\n"), Remote()},
      {"SFTP, sshd", Sftp("password=" + kPassword + "\nhost_key=" + C().Fingerprint("host_key") + "\n"), Remote()},
  };
  struct Kind {
    const char* what;
    const char* settings;
  } kinds[] = {
      {"gzip", "compressor=gzip\n"},
      {"pigz", "compressor=pigz\n"},
      {"zstd", "compressor=zstd\n"},
      {"age", "compressor=auto\nencrypt_to=recipients.txt\n"},
  };
  int n = 0;
  for (const Store& store : stores) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(store.what) + ", " + kind.what);
      for (const auto& e : fs::directory_iterator(store.remote)) fs::remove_all(e.path());
      fs::remove_all(kvd / "archive");
      kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n" + kind.settings + "[ftp]\n" +
                   store.ftp + "[smtp]\nserver=127.0.0.1\nport=" + mail.port + "\nsender=kvd@e2e.test\n");
      const ProcessResult run = kvd.Run();
      ASSERT_EQ(run.exitCode, 0) << run.err << kvd.Log();
      std::string name;
      for (const auto& e : fs::directory_iterator(kvd / "archive")) {
        const std::string file = e.path().filename().string();
        if (file.find("-e2e.tar") != std::string::npos && !file.ends_with(".md5") &&
            file.find(".index.") == std::string::npos) {
          name = file;
        }
      }
      ASSERT_FALSE(name.empty());
      fs::remove(kvd / "archive" / name);

      const fs::path to = kvd.folder().parent_path() / ("restored " + std::to_string(++n));
      std::vector<std::string> args{"--restore", name, "--to", to.string()};
      if (std::string(kind.what) == "age") args.insert(args.end(), {"--identity", key.string()});
      const ProcessResult restore = kvd.Run({}, {}, args);
      ASSERT_EQ(restore.exitCode, 0) << restore.err;
      EXPECT_TRUE(restore.out.starts_with("Restored 4 files from " + name)) << restore.out;
      int files = 0;
      for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const fs::path back = to / e.path().relative_path();
        ASSERT_TRUE(fs::exists(back)) << back;
        EXPECT_TRUE(ReadFile(back) == ReadFile(e.path())) << back;
        // tar keeps whole seconds.
        using std::chrono::floor;
        using std::chrono::seconds;
        EXPECT_EQ(floor<seconds>(fs::last_write_time(back)), floor<seconds>(fs::last_write_time(e.path())))
            << back;
      }
      EXPECT_EQ(files, 4);
    }
  }
}

}  // namespace
}  // namespace kvd::test

namespace kvd::test {
namespace {

// The point-in-time drill over the curl stores, one kind each (the system
// ftp client's row, with every kind, is in restore_by_date_test.cpp).
TEST_F(SecureUpload, EachNightComesBackExactlyOverFtpsAndSftp) {
  const fs::path key = kvd.folder().parent_path() / "drill.key";
  NightDrill::MakeAgeKey(key, kvd / "recipients.txt");
  struct Row {
    const char* what;
    std::string ftp;
    const char* settings;
    bool encrypted;
  } rows[] = {
      {"FTPS, vsftpd, zstd", Tls(explicit_->Port(), "security=tls\n"), "compressor=zstd\n", false},
      {"SFTP, sshd, age", Sftp("password=" + kPassword + "\nhost_key=" + C().Fingerprint("host_key") + "\n"),
       "encrypt_to=recipients.txt\n", true},
  };
  NightDrill drill(kvd, data);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& e : fs::directory_iterator(Remote())) fs::remove_all(e.path());
    fs::remove_all(kvd / "archive");
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\n" + row.settings + "[ftp]\n" + row.ftp +
                 "[smtp]\nserver=127.0.0.1\nport=" + mail.port + "\nsender=kvd@e2e.test\n");
    drill.RunNights(drill.RealClockCurl());
    std::vector<std::string> extra;
    if (row.encrypted) extra = {"--identity", key.string()};
    for (int night = 0; night < NightDrill::kNights; ++night) {
      drill.ExpectRestored(night, kvd.folder().parent_path() / ("drill " + std::to_string(++n)), extra);
    }
  }
}

}  // namespace
}  // namespace kvd::test

namespace kvd::test {
namespace {

// The coverage row over SFTP (the system ftp client's row is in
// coverage_test.cpp), curl on the real clock.
TEST_F(SecureUpload, AFileThatStoppedChangingStaysKeptOverSftp) {
  fs::remove(data / "payload.bin");
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\nkeep=2\n[ftp]\n" +
               Sftp("password=" + kPassword + "\nhost_key=" + C().Fingerprint("host_key") + "\nkeep=2\n") +
               "[smtp]\nserver=127.0.0.1\nport=" + mail.port + "\nsender=kvd@e2e.test\n");
  const std::map<std::string, std::string> realClockCurl = NightDrill(kvd, data).RealClockCurl();
  ExpectAFileThatStoppedChangingStaysKept(
      kvd, data,
      {[&](int daysAgo) { return kvd.RunDaysAgo(daysAgo, {}, realClockCurl); }, [&] { return RemoteNames(); },
       [&](const std::string& name) { return ReadFile(Remote() / name); }});
}

}  // namespace
}  // namespace kvd::test
