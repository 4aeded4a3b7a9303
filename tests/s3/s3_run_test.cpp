// Whole runs of the built kvd sending its archive to a real Ceph object
// gateway (scripts/s3_gateway.sh, started once for all of these by CTest),
// which checks every signature and every Content-MD5. Each test makes a
// bucket of its own, so they may run side by side.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/kvd_runner.h"
#include "e2e/night_drill.h"
#include "support/background_process.h"
#include "upload/s3_request.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> GatewayEnv() {
  std::map<std::string, std::string> env;
  std::istringstream in(ReadFile(KVD_S3_GATEWAY_ENV));
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

std::string RandomHex(int bytes) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", rd() & 0xff);
    out += b;
  }
  return out;
}

class S3Run : public ::testing::Test {
 protected:
  void SetUp() override {
    gw = GatewayEnv();
    if (gw["S3_ENDPOINT"].empty()) GTEST_FAIL() << "no gateway: " << KVD_S3_GATEWAY_ENV;
    bucket = "kvd-" + RandomHex(6);
    ASSERT_EQ(Curl("PUT", "").status, 200);
    // The run's data: three small files, and days=3 takes them.
    WriteRunData(data.path(), "data.bin");
  }

  // One request of the test itself, signed by curl as kvd's are (the keys in
  // a config file, so they show in no process listing either).
  S3Response Curl(const std::string& method, const std::string& key, const std::string& query = "",
                  const std::string& outFile = "") {
    const fs::path config = tmp / "curl.cfg";
    std::string text = "silent\nglob" "off\n";
    text += outFile.empty() ? "include\n" : "fail\noutput = \"" + outFile + "\"\n";
    text += "cacert = \"" + gw["S3_CA_FILE"] + "\"\n";
    text += "aws-sigv4 = \"aws:amz:us-east-1:s3\"\n";
    text += "user = \"" + gw["S3_ACCESS_KEY"] + ":" + gw["S3_SECRET_KEY"] + "\"\n";
    text += "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n";
    text += method == "HEAD" ? std::string("head\n") : "request = \"" + method + "\"\n";
    text += "url = \"" + gw["S3_ENDPOINT"] + "/" + bucket + (key.empty() ? "" : "/" + S3Encode(key, true)) +
            (query.empty() ? "" : "?" + query) + "\"\n";
    WriteFile(config, text);
    const ProcessResult r = RunProcess({"curl", "-q", "-K", config.string()});
    S3Response response = ParseS3Response(r.out);
    if (!outFile.empty()) response.status = r.exitCode == 0 ? 200 : 0;
    return response;
  }

  // Every key in the bucket.
  std::set<std::string> Keys() {
    const S3Response r = Curl("GET", "", "list-type=2&max-keys=1000");
    EXPECT_EQ(r.status, 200) << r.body;
    const std::vector<std::string> keys = XmlValues(r.body, "Key");
    return {keys.begin(), keys.end()};
  }

  // Multipart uploads begun and neither completed nor aborted.
  std::vector<std::string> OpenUploads() { return XmlValues(Curl("GET", "", "uploads=").body, "UploadId"); }

  void Put(const std::string& key, const std::string& content) {
    const fs::path file = tmp / "put.bin";
    WriteFile(file, content);
    const fs::path config = tmp / "put.cfg";
    WriteFile(config, "silent\ncacert = \"" + gw["S3_CA_FILE"] + "\"\naws-sigv4 = \"aws:amz:us-east-1:s3\"\nuser = \"" +
                          gw["S3_ACCESS_KEY"] + ":" + gw["S3_SECRET_KEY"] +
                          "\"\nheader = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\nupload-file = \"" + file.string() +
                          "\"\nurl = \"" + gw["S3_ENDPOINT"] + "/" + bucket + "/" + key + "\"\n");
    ASSERT_EQ(RunProcess({"curl", "-q", "-K", config.string()}).exitCode, 0);
  }

  std::string Get(const std::string& key) {
    const fs::path file = tmp / "got.bin";
    fs::remove(file);
    EXPECT_EQ(Curl("GET", key, "", file.string()).status, 200) << key;
    return ReadFile(file);
  }

  std::string S3Section(const std::string& extra = "", const std::string& endpoint = "") {
    return "[s3]\nendpoint=" + (endpoint.empty() ? gw["S3_ENDPOINT"] : endpoint) + "\nbucket=" + bucket +
           "\nprefix=host1\naccess_key=" + gw["S3_ACCESS_KEY"] + "\nsecret_key=" + gw["S3_SECRET_KEY"] +
           "\nca_file=" + gw["S3_CA_FILE"] + "\n" + extra;
  }

  void WriteIni(const std::string& s3, const std::string& settings = "", const std::string& days = "3") {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.str() + "\ndays=" + days + "\n" + settings +
                 "[ftp]\nserver=127.0.0.1 " + servers.ftpPort + "\nuser=backup\npassword=s3cret\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\n" + s3);
  }

  // The archive the run made, by its file name in archive/.
  std::string ArchiveName(const std::string& suffix = ".tar.gz") {
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      const std::string n = e.path().filename().string();
      if (n.ends_with("-e2e" + suffix)) return n;
    }
    return {};
  }

  // A run that must work: exit 0, the log names the bucket, and the object
  // holds exactly the local archive's bytes.
  std::string ExpectStored(const std::string& label, const std::string& suffix = ".tar.gz",
                           const std::string& endpoint = "") {
    const ProcessResult r = kvd.Run();
    EXPECT_EQ(r.exitCode, 0) << label << "\n" << r.err << kvd.Log();
    EXPECT_NE(kvd.Log().find("Sending archive to s3://" + bucket + "/host1/ at " +
                             (endpoint.empty() ? gw["S3_ENDPOINT"] : endpoint) + "\n"),
              std::string::npos)
        << kvd.Log();
    const std::string name = ArchiveName(suffix);
    EXPECT_FALSE(name.empty()) << label;
    EXPECT_EQ(Get("host1/" + name), ReadFile(kvd / "archive" / name)) << label;
    EXPECT_TRUE(OpenUploads().empty()) << label;
    return name;
  }

  std::map<std::string, std::string> gw;
  std::string bucket;
  TempDir tmp, data;
  KvdInstall kvd;
  Servers servers;
};

TEST_F(S3Run, OnePutStoresTheArchiveProvenByItsMd5) {
  WriteIni(S3Section());
  const std::string name = ExpectStored("single PUT");
  const std::set<std::string> keys = Keys();
  EXPECT_TRUE(keys.count("host1/" + name)) << testing::PrintToString(keys);
  EXPECT_EQ(keys, (std::set<std::string>{"host1/" + name, "host1/" + name + ".md5", "host1/" + name + ".index.gz",
                                         "host1/" + name + ".index.gz.md5"}))
      << "the archive with its digest file and index, nothing else";
  const S3Response head = Curl("HEAD", "host1/" + name);
  std::string md5 = Md5Hex(kvd / "archive" / name);
  for (char& c : md5) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(head.headers.at("etag"), "\"" + md5 + "\"");
  EXPECT_EQ(servers.Mails().size(), 3u);

  // The round trip through the bucket: verified, and restored byte for byte.
  EXPECT_EQ(Get("host1/" + name + ".md5"), md5 + "  " + name + "\n");
  const ProcessResult verify = kvd.Run({}, {}, {"--verify"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, name + ": OK (" + std::to_string(fs::file_size(kvd / "archive" / name)) + " bytes, md5 " +
                            md5 + ")\n");
  const ProcessResult missing = kvd.Run({}, {}, {"--verify", "2020.01.01-e2e.tar.gz"});
  EXPECT_EQ(missing.out, "2020.01.01-e2e.tar.gz: PROBLEM: not found on the server\n");
  fs::remove(kvd / "archive" / name);
  const fs::path to = tmp / "restored";
  const ProcessResult restore = kvd.Run({}, {}, {"--restore", name, "--to", to.string()});
  ASSERT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(ReadFile(to / (data / "sub dir" / "data.bin").relative_path()), ReadFile(data / "sub dir" / "data.bin"));
}

// The point-in-time drill over the bucket: curl signs on the real clock,
// which the gateway checks, while kvd's nights are shifted.
TEST_F(S3Run, EachNightComesBackExactlyFromTheBucket) {
  if (!OnPath("faketime")) GTEST_FAIL() << "faketime: setup.sh installs it";
  WriteIni(S3Section(), "compressor=gzip\n");
  NightDrill drill(kvd, data.path());
  drill.RunNights(drill.RealClockCurl());
  for (int night = 0; night < NightDrill::kNights; ++night) {
    drill.ExpectRestored(night, tmp.path() / ("restored " + std::to_string(night)));
  }
}

// The coverage row over the bucket, curl on the real clock as above.
TEST_F(S3Run, AFileThatStoppedChangingStaysKeptInTheBucket) {
  if (!OnPath("faketime")) GTEST_FAIL() << "faketime: setup.sh installs it";
  for (const auto& e : fs::directory_iterator(data.path())) fs::remove_all(e.path());
  WriteIni(S3Section("keep=2\n"), "keep=2\n", "1");
  const std::map<std::string, std::string> realClockCurl = NightDrill(kvd, data.path()).RealClockCurl();
  ExpectAFileThatStoppedChangingStaysKept(kvd, data.path(),
                                          {[&](int daysAgo) { return kvd.RunDaysAgo(daysAgo, {}, realClockCurl); },
                                           [&] {
                                             std::set<std::string> names;
                                             for (const std::string& k : Keys()) {
                                               if (k.starts_with("host1/")) names.insert(k.substr(6));
                                             }
                                             return names;
                                           },
                                           [&](const std::string& name) { return Get("host1/" + name); }});
}

TEST_F(S3Run, ALargerArchiveGoesInPartsEachWithItsDigest) {
  // 12 MiB that no compressor shrinks: three parts of 5 MiB, 5 MiB, 2 MiB.
  std::mt19937_64 random(42);
  std::string big(12 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  WriteFile(data / "big.bin", big);
  WriteIni(S3Section("part_size=5MiB\n"));
  const std::string name = ExpectStored("multipart");
  const S3Response head = Curl("HEAD", "host1/" + name);
  EXPECT_TRUE(head.headers.at("etag").ends_with("-3\"")) << head.headers.at("etag");
  for (const char* part : {".s3part1", ".s3part2", ".s3part3"}) {
    EXPECT_FALSE(fs::exists(kvd / "archive" / (name + part))) << part;
  }
  EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{});
}

TEST_F(S3Run, EncryptedAndZstdArchivesArriveWhole) {
  fs::create_directories(kvd / "keys");
  ASSERT_EQ(RunProcess({"age-keygen", "-o", (tmp / "secret.txt").string()}).exitCode, 0);
  WriteFile(kvd / "keys" / "backup.txt", RunProcess({"age-keygen", "-y", (tmp / "secret.txt").string()}).out);
  WriteIni(S3Section(), "compressor=zstd\nencrypt_to=keys/backup.txt\n");
  ExpectStored("zstd, encrypted", ".tar.zst.age");
  WriteIni(S3Section(), "compressor=zstd\n");
  ExpectStored("zstd", ".tar.zst");
}

TEST_F(S3Run, KeepRemovesOnlyThisBackupsOlderArchivesUnderThePrefix) {
  const std::vector<std::string> older{"2020.01.01", "2020.01.02", "2020.01.03", "2020.01.04", "2020.01.05"};
  for (const std::string& d : older) Put("host1/" + d + "-e2e.tar.gz", "old " + d);
  const std::set<std::string> traps{
      "host1/2020.01.01-e2e.tar.gz.part",  // an upload cut off by another tool
      "host1/2020.01.01-other.tar.gz",     // another backup
      "host1/2020.01.01-e2e-x.tar.gz",     // a name that shares the prefix
      "host10/2020.01.01-e2e.tar.gz",      // a prefix that shares the prefix
      "host1/deeper/2020.01.01-e2e.tar.gz",
  };
  for (const std::string& t : traps) Put(t, "trap");
  WriteIni(S3Section("keep=2\n"));
  const std::string name = ExpectStored("keep=2");
  std::set<std::string> expected = traps;
  expected.insert("host1/" + name);
  expected.insert("host1/" + name + ".index.gz");
  expected.insert("host1/" + name + ".index.gz.md5");
  expected.insert("host1/2020.01.05-e2e.tar.gz");
  std::set<std::string> keys = Keys();
  keys.erase("host1/" + name + ".md5");
  keys.erase("host1/2020.01.05-e2e.tar.gz.md5");
  EXPECT_EQ(keys, expected);
  for (const char* d : {"2020.01.01", "2020.01.02", "2020.01.03", "2020.01.04"}) {
    EXPECT_NE(kvd.Log().find("Removed old archive host1/" + std::string(d) + "-e2e.tar.gz\n"), std::string::npos) << d;
  }
}

// A bucket addressed by its own host name (path_style=no), as AWS names
// them: the gateway's DNS name is localhost, its certificate names
// kvd-vhost.localhost, and curl finds every *.localhost name on loopback.
TEST_F(S3Run, AVirtualHostBucketIsReachedByItsOwnName) {
  bucket = "kvd-vhost";
  const int made = Curl("PUT", "").status;
  ASSERT_TRUE(made == 200 || made == 409) << made;  // 409: made by an earlier run of this test
  const std::string endpoint = "https://localhost:" + gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  WriteIni(S3Section("path_style=no\nkeep=1\n", endpoint));
  const std::string name = ExpectStored("virtual host", ".tar.gz", endpoint);
  // Every request of the run named the bucket by its host, none in its path.
  const std::string log = ReadFile(gw["S3_LOG"]);
  EXPECT_NE(log.find("\"PUT /host1/" + name + " HTTP"), std::string::npos) << log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));
  EXPECT_NE(log.find("\"GET /?"), std::string::npos) << "the listing for retention";
}

// What a refused run must leave: exit 1, the reason in the Error line and
// the failure mail, no object under the final name, no open multipart
// upload, and the secret nowhere.
struct Refusal {
  std::string label;
  std::string reason;  // in the Error line
};

class S3Refusal : public S3Run {
 protected:
  // Runs kvd and --check while watching every process's command line.
  void ExpectRefused(const Refusal& c, const std::map<std::string, std::string>& env = {},
                     const std::vector<std::string>& prefix = {}, bool check = true) {
    std::atomic<bool> done{false};
    std::atomic<bool> leaked{false};
    const std::string secret = gw["S3_SECRET_KEY"];
    std::thread watch([&] {
      while (!done) {
        for (const auto& e : fs::directory_iterator("/proc")) {
          const std::string cmd = ReadFile(e.path() / "cmdline");
          if (cmd.find(secret) != std::string::npos && cmd.find("curl.cfg") == std::string::npos &&
              cmd.find("put.cfg") == std::string::npos) {
            leaked = true;
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    const std::size_t mailsBefore = servers.Mails().size();
    const std::size_t logBefore = kvd.Log().size();
    const ProcessResult r = kvd.Run(env, prefix);
    ProcessResult checked;
    if (check) checked = kvd.Run(env, prefix, {"--check"});
    done = true;
    watch.join();
    const std::string log = kvd.Log().substr(logBefore);
    EXPECT_EQ(r.exitCode, 1) << c.label << "\n" << r.err << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Error: ([^\n]*)\n"))) << c.label << log;
    EXPECT_NE(m[1].str().find(c.reason), std::string::npos) << c.label << ": " << m[1];
    const std::vector<std::string> mails = servers.Mails();
    bool failureMail = false;
    for (std::size_t i = mailsBefore; i < mails.size(); ++i) {
      if (mails[i].find("Backup failed: e2e") != std::string::npos) failureMail = true;
      EXPECT_EQ(mails[i].find(secret), std::string::npos) << c.label;
    }
    EXPECT_TRUE(failureMail) << c.label;
    for (const std::string& k : Keys()) EXPECT_FALSE(k.ends_with("-e2e.tar.gz")) << c.label << ": " << k;
    EXPECT_TRUE(OpenUploads().empty()) << c.label;
    EXPECT_EQ(log.find(secret), std::string::npos) << c.label;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << c.label;
    EXPECT_FALSE(leaked) << c.label << ": the secret showed on a command line";
    if (check) {
      EXPECT_EQ(checked.exitCode, 1) << c.label << checked.out;
      EXPECT_NE(checked.out.find(c.reason), std::string::npos) << c.label << "\n" << checked.out;
      EXPECT_EQ(checked.out.find(secret), std::string::npos) << c.label;
    }
    std::cout << "[refusal] " << c.label << " -> " << m[1] << "\n";
  }
};

TEST_F(S3Refusal, EachProblemAUserCanActOnIsNamed) {
  WriteIni(S3Section());
  const ProcessResult ok = kvd.Run({}, {}, {"--check"});
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("S3 bucket s3://" + bucket + "/host1/ at " + gw["S3_ENDPOINT"] + ": OK"), std::string::npos)
      << ok.out;

  const std::string port = gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  struct Row {
    Refusal refusal;
    std::string s3;
  } rows[] = {
      {{"wrong access key", "S3 error InvalidAccessKeyId (HTTP 403)"},
       std::regex_replace(S3Section(), std::regex("access_key=[^\n]*"), "access_key=KVDNOSUCHKEY")},
      {{"wrong secret key", "S3 error SignatureDoesNotMatch (HTTP 403)"},
       std::regex_replace(S3Section(), std::regex("secret_key=[^\n]*"), "secret_key=not-the-secret")},
      {{"missing bucket", "S3 error NoSuchBucket (HTTP 404)"},
       std::regex_replace(S3Section(), std::regex("bucket=[^\n]*"), "bucket=kvd-no-such-bucket")},
      {{"certificate of another CA", "SSL certificate problem"},
       std::regex_replace(S3Section(), std::regex("ca_file=[^\n]*"), "ca_file=" + gw["S3_OTHER_CA"])},
      {{"certificate of another name", "no alternative certificate subject name matches"},
       S3Section("", "https://kvd-other-name.localhost:" + port)},
      {{"plain HTTP to a remote host", "[s3] endpoint \"http://ceph.example:7480\" is refused"},
       S3Section("", "http://ceph.example:7480")},
  };
  for (const Row& row : rows) {
    WriteIni(row.s3);
    ExpectRefused(row.refusal);
  }
}

TEST_F(S3Refusal, AClockOffByHoursIsNamed) {
  if (!OnPath("faketime")) GTEST_FAIL() << "faketime: setup.sh installs it";
  WriteIni(S3Section());
  ExpectRefused({"clock two hours ahead", "the clock of this machine is wrong"}, {}, {"faketime", "-f", "+2h"});
}

TEST_F(S3Refusal, AGatewayThatStopsAnsweringEndsTheRunAfterTheTimeout) {
  const std::string port = gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  BackgroundProcess proxy({kPython, ScriptPath("s3/tcp_proxy.py"), port, (tmp / "proxy.port").string()});
  const std::string proxyPort = WaitForFile(tmp / "proxy.port", 20s, &proxy);
  ASSERT_FALSE(proxyPort.empty());
  proxy.Signal(SIGSTOP);
  WriteIni(S3Section("timeout=3\n", "https://127.0.0.1:" + proxyPort));
  const auto start = std::chrono::steady_clock::now();
  ExpectRefused({"gateway stopped (SIGSTOP)", "the gateway did not answer in time"}, {}, {}, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  proxy.Signal(SIGCONT);
}

// A gateway that hangs up in the handshake, with a reset or cleanly, is
// named as the cause: the hint must not send the admin to TLS or to
// [s3] ca_file.
TEST_F(S3Refusal, AGatewayThatHangsUpIsNamedNotBlamedOnTls) {
  const std::string port = gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  const struct {
    const char* cut;  // tcp_proxy.py's CUT for the upload's connection (the first looks for an index)
    Refusal refusal;
  } rows[] = {
      // curl sees the reset, or the end of the stream before it (both are named).
      {"conn:2", {"reset at the client's hello", " by the gateway (or a proxy or firewall on the way)"}},
      {"close:2", {"closed before a byte", "; the connection was closed by the gateway"}},
  };
  for (const auto& row : rows) {
    BackgroundProcess proxy({kPython, ScriptPath("s3/tcp_proxy.py"), port, (tmp / "proxy.port").string(), row.cut});
    const std::string proxyPort = WaitForFile(tmp / "proxy.port", 20s, &proxy);
    ASSERT_FALSE(proxyPort.empty());
    fs::remove(tmp / "proxy.port");
    WriteIni(S3Section("timeout=10\n", "https://127.0.0.1:" + proxyPort));
    const std::size_t logBefore = kvd.Log().size();
    ExpectRefused(row.refusal, {}, {}, false);
    const std::string error = kvd.Log().substr(logBefore);
    const std::string ours = error.substr(std::min(error.find(row.refusal.reason), error.size()));
    EXPECT_EQ(ours.find("TLS"), std::string::npos) << ours;
    EXPECT_EQ(error.find("ca_file"), std::string::npos) << error;
    EXPECT_EQ(error.find("certificate"), std::string::npos) << error;
  }
}

// curl resolves "." and ".." in a URL's path: such a prefix would put the
// archive in another bucket, or where the listing never looks.
TEST_F(S3Refusal, APrefixWithADotFolderIsRefusedBeforeAnythingIsSent) {
  const std::string own = bucket;
  bucket = own + "-other";
  ASSERT_EQ(Curl("PUT", "").status, 200);
  const std::string other = bucket;
  bucket = own;
  for (const std::string& prefix : std::vector<std::string>{"../" + other, "./host1", "host1/../host2"}) {
    WriteIni(std::regex_replace(S3Section(), std::regex("prefix=[^\n]*"), "prefix=" + prefix));
    ExpectRefused({prefix, "[s3] prefix \"" + prefix + "\" holds a \".\" or \"..\" folder"});
  }
  bucket = other;
  EXPECT_EQ(Keys(), std::set<std::string>{});
  bucket = own;
}

// The requests the gateway logged for this bucket since offset in its log:
// "METHOD PATH STATUS" each.
std::vector<std::string> GatewayRequests(const std::string& log, std::size_t offset, const std::string& bucket) {
  std::vector<std::string> requests;
  const std::regex line("\"([A-Z]+) (/" + bucket + "/[^ ]*) HTTP/1.1\" ([0-9]+)");
  const std::string text = log.substr(std::min(offset, log.size()));
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    requests.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
  }
  return requests;
}

TEST_F(S3Refusal, AConnectionCutOffMidUploadAbortsTheWholeUpload) {
  std::mt19937_64 random(7);
  std::string big(12 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  WriteFile(data / "big.bin", big);
  const std::string port = gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  struct Row {
    Refusal refusal;
    std::string cut;  // tcp_proxy.py's CUT
    int partsStored;  // at least
  } rows[] = {
      // The connection that carries the 7th MiB is dropped: parts 1 and 2 go
      // side by side, so it is either one, and the other is stopped.
      {{"a part cut off", "Upload failed (part "}, std::to_string(7 << 20), 0},
      // The sixth, after the listing that looks for an index, the beginning
      // and the three parts: the completion, which the HEAD would have
      // followed on the same connection.
      {{"the completion cut off", "Upload failed: "}, "conn:6", 3},
  };
  for (const Row& row : rows) {
    const std::size_t logBefore = ReadFile(gw["S3_LOG"]).size();
    BackgroundProcess proxy(
        {kPython, ScriptPath("s3/tcp_proxy.py"), port, (tmp / "proxy.port").string(), row.cut});
    const std::string proxyPort = WaitForFile(tmp / "proxy.port", 20s, &proxy);
    ASSERT_FALSE(proxyPort.empty());
    fs::remove(tmp / "proxy.port");
    WriteIni(S3Section("part_size=5MiB\ntimeout=10\n", "https://127.0.0.1:" + proxyPort));
    const std::size_t kvdLogBefore = kvd.Log().size();
    ExpectRefused(row.refusal, {}, {}, false);
    const std::string log = kvd.Log().substr(kvdLogBefore);
    EXPECT_EQ(log.find("Aborting the multipart upload failed"), std::string::npos) << log;
    EXPECT_NE(log.find(" by the gateway (or a proxy or firewall on the way) in mid-request"), std::string::npos) << log;
    // The gateway saw the parts, no completion, and the abort (its log may
    // lag a moment behind).
    std::vector<std::string> requests;
    int parts = 0, aborts = 0, completions = 0;
    for (int wait = 0; wait < 50 && aborts == 0; ++wait) {
      std::this_thread::sleep_for(100ms);
      requests = GatewayRequests(ReadFile(gw["S3_LOG"]), logBefore, bucket);
      parts = aborts = completions = 0;
      for (const std::string& r : requests) {
        if (std::regex_match(r, std::regex("PUT .*partNumber=.* 200"))) ++parts;
        if (std::regex_match(r, std::regex("DELETE .*uploadId=.* 204"))) ++aborts;
        if (std::regex_match(r, std::regex("POST .*uploadId=.*"))) ++completions;
      }
    }
    EXPECT_EQ(aborts, 1) << row.refusal.label << "\n" << testing::PrintToString(requests);
    EXPECT_EQ(completions, 0) << row.refusal.label << "\n" << testing::PrintToString(requests);
    EXPECT_GE(parts, row.partsStored) << row.refusal.label << "\n" << testing::PrintToString(requests);
  }
}

// A terminate request while the parts go: the upload is aborted on the way
// out, within the stop bound, and where the abort cannot get through (the
// gateway stopped answering) a warning names the upload left open.
TEST_F(S3Run, ATerminateRequestDuringThePartsAbortsTheUpload) {
  std::mt19937_64 random(11);
  std::string big(12 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  WriteFile(data / "big.bin", big);
  const std::string port = gw["S3_ENDPOINT"].substr(gw["S3_ENDPOINT"].rfind(':') + 1);
  for (const bool gatewayStops : {false, true}) {
    const std::string label = gatewayStops ? "the gateway stopped answering" : "the gateway answering";
    const std::size_t logBefore = ReadFile(gw["S3_LOG"]).size();
    // 1 MB a second a connection: a 5 MiB part takes five seconds.
    BackgroundProcess proxy(
        {kPython, ScriptPath("s3/tcp_proxy.py"), port, (tmp / "proxy.port").string(), "rate:1000000"});
    const std::string proxyPort = WaitForFile(tmp / "proxy.port", 20s, &proxy);
    ASSERT_FALSE(proxyPort.empty());
    fs::remove(tmp / "proxy.port");
    WriteIni(S3Section("part_size=5MiB\n", "https://127.0.0.1:" + proxyPort));
    const std::size_t kvdLogBefore = kvd.Log().size();
    BackgroundProcess run({(kvd / "kvd").string()}, {{"LC_ALL", "C"}}, (tmp / "kvd.out").string());
    // The upload is begun once the gateway logged its POST ?uploads.
    const std::regex begun("POST /" + bucket + "/host1/[^ ]*\\?uploads[^ ]* 200");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto isBegun = [&] {
      for (const std::string& r : GatewayRequests(ReadFile(gw["S3_LOG"]), logBefore, bucket)) {
        if (std::regex_match(r, begun)) return true;
      }
      return false;
    };
    while (!isBegun() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(isBegun()) << label << ReadFile(tmp / "kvd.out") << kvd.Log();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(OpenUploads().size() == 1) << label;
    if (gatewayStops) proxy.Signal(SIGSTOP);
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(60s), 1) << label << ReadFile(tmp / "kvd.out");
    // The parts' curls stopped, and the abort's bound of a few seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << label;
    if (gatewayStops) proxy.Signal(SIGCONT);
    const std::string log = kvd.Log().substr(kvdLogBefore);
    EXPECT_NE(log.find("Error: Stopped by a terminate request\n"), std::string::npos) << label << log;
    const std::vector<std::string> open = OpenUploads();
    if (gatewayStops) {
      ASSERT_EQ(open.size(), 1u) << label;
      const std::size_t warning = log.find("Warning: Aborting the multipart upload failed: ");
      ASSERT_NE(warning, std::string::npos) << label << log;
      const std::string line = log.substr(warning, log.find('\n', warning) - warning);
      EXPECT_TRUE(line.ends_with("an abort of upload " + open[0] + " removes them")) << label << line;
    } else {
      EXPECT_EQ(open, std::vector<std::string>{}) << label;
      EXPECT_EQ(log.find("Warning: "), std::string::npos) << label << log;
    }
    for (const std::string& k : Keys()) EXPECT_FALSE(k.ends_with("-e2e.tar.gz")) << label << ": " << k;
    EXPECT_EQ(SecretFilesIn(kvd.folder()), std::vector<std::string>{}) << label;
  }
}

}  // namespace
}  // namespace kvd::test
