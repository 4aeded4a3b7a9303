/*
 * Checks how the texts of a configuration become a RunSettings: the typed value of a key, the
 * Notes about texts that were replaced, and the Refusals that stop a run at its start or at
 * archiving. Many tests go through Read, which feeds a map of texts to ReadRunSettings by way of
 * MapProfile; Values turns a field back into text, so that one table can hold keys of different
 * types. Others open a real file with the platform's reader, or check what RemoteSettings,
 * NotificationServer and HookSettings pick from the same RunSettings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/settings.h"
#include "platform/profile.h"
#include "support/test_support.h"
#include "upload/curl_store.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// A leading blank, a sign and the hexadecimal marks 0x, x and $ are taken; what is no number gives
// 7. Hexadecimal digits are read as 32 bits, so $FFFFFFFF is -1, while $100000000, one digit
// longer, gives 7. A sign may stand before the mark: -$10 is -16. Leading zeros do not mean octal:
// 00012 is 12. A trailing blank spoils the number, so "9 " gives 7 and not 9. The lowest value is
// written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
TEST(Days, ConversionRules) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"14", 14},       {"0x0E", 14},      {"0X0e", 14},     {"$E", 14},        {"xE", 14},
      {"XE", 14},       {"-3", -3},        {"+5", 5},        {"  9", 9},        {"0", 0},
      {"7 days", 7},    {"", 7},           {"9 ", 7},        {"abc", 7},        {"0x", 7},
      {"$", 7},         {"-", 7},          {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},    {"2147483648", 7}, {"-2147483649", 7},
      {"$7FFFFFFF", 2147483647},           {"$FFFFFFFF", -1}, {"$100000000", 7},
      {"0x1G", 7},      {"1.5", 7},        {"-$10", -16},     {"00012", 12},
  };
  for (const auto& [text, days] : cases) EXPECT_EQ(DaysFromText(text), days) << '"' << text << '"';
}

// Zero stands for keeping everything, so a mistyped number errs towards keeping too much: "3 days"
// gives 0, not 3. Blanks on both sides are dropped here, unlike in DaysFromText, where "9 " is no
// number.
TEST(Keep, AnythingButAWholeNumberFromOneUpKeepsAll) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"3", 3}, {" 3 ", 3}, {"0", 0}, {"", 0}, {"-2", 0}, {"3 days", 0}, {"1.5", 0}, {"abc", 0},
  };
  for (const auto& [text, keep] : cases) EXPECT_EQ(KeepFromText(text), keep) << '"' << text << '"';
}

// Keys as "section/key"; a key not in the map is missing from the file.
class MapProfile final : public platform::ProfileReader {
 public:
  explicit MapProfile(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def, bool* /*cut*/) const override {
    // Section and key are joined as given, so case and blanks must match exactly. A key stored
    // with an empty text gives that text and not def; the tests of empty values depend on this
    // difference.
    auto it = values_.find(section + "/" + key);
    return it == values_.end() ? def : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

using Keys = std::map<std::string, std::string>;

// The profile is a temporary and gone when this returns, so RunSettings must own the texts it took
// from it.
RunSettings Read(const Keys& keys) { return ReadRunSettings(MapProfile(keys)); }

std::string Name(Compression c) { return CompressionName(c); }
// With no default, a compiler that warns about unhandled enumerators points at one added later. A
// value without a case gives "?", which matches no row of the tables.
std::string Name(RemoteSecurity r) {
  switch (r) {
    case RemoteSecurity::kNone: return "none";
    case RemoteSecurity::kTls: return "tls";
    case RemoteSecurity::kImplicit: return "implicit";
    case RemoteSecurity::kSftp: return "sftp";
  }
  return "?";
}
// kUnknown is a result of its own: [smtp] security=ssl is read as "unknown" without a refusal, and
// a note says that no mail can be sent.
std::string Name(SmtpSecurity s) {
  switch (s) {
    case SmtpSecurity::kNone: return "none";
    case SmtpSecurity::kStartTls: return "starttls";
    case SmtpSecurity::kTls: return "tls";
    case SmtpSecurity::kUnknown: return "unknown";
  }
  return "?";
}

// Each key's typed value, as text for the tables below.
const std::map<std::string, std::function<std::string(const RunSettings&)>>& Values() {
  static const std::map<std::string, std::function<std::string(const RunSettings&)>> values = {
      {"settings/name", [](const RunSettings& s) { return s.BackupName; }},
      {"settings/folder", [](const RunSettings& s) { return s.Folder; }},
      {"settings/days", [](const RunSettings& s) { return std::to_string(s.Days); }},
      {"settings/wget", [](const RunSettings& s) { return s.Wget; }},
      {"settings/wget_start", [](const RunSettings& s) { return s.WgetStart; }},
      {"settings/wget_failure", [](const RunSettings& s) { return s.WgetFailure; }},
      {"settings/wget_timeout", [](const RunSettings& s) { return std::to_string(s.WgetTimeout); }},
      {"settings/keep", [](const RunSettings& s) { return std::to_string(s.Keep); }},
      {"settings/compressor", [](const RunSettings& s) { return Name(s.Compressor); }},
      {"settings/encrypt_to", [](const RunSettings& s) { return s.EncryptTo; }},
      {"settings/verify", [](const RunSettings& s) { return s.Verify ? "yes" : "no"; }},
      {"settings/whole_tree", [](const RunSettings& s) { return s.WholeTree ? "yes" : "no"; }},
      {"settings/exclude",
       [](const RunSettings& s) {
         std::string patterns;
         // The separator goes before each pattern but the first, so " cache/ ;; *.tmp; " comes
         // back as "cache/; *.tmp", which shows that the empty pieces were dropped.
         for (const std::string& p : s.Exclusions.Texts()) patterns += (patterns.empty() ? "" : "; ") + p;
         return patterns;
       }},
      {"settings/archive_timeout", [](const RunSettings& s) { return std::to_string(s.ArchiveTimeout); }},
      {"settings/metrics_file", [](const RunSettings& s) { return s.MetricsFile; }},
      {"ftp/server",
       [](const RunSettings& s) { return s.FtpServer + " | " + s.FtpHost + " | " + std::to_string(s.FtpPort); }},
      {"ftp/user", [](const RunSettings& s) { return s.FtpUser; }},
      {"ftp/password", [](const RunSettings& s) { return s.FtpPassword; }},
      {"ftp/folder", [](const RunSettings& s) { return s.FtpFolder; }},
      {"ftp/timeout", [](const RunSettings& s) { return std::to_string(s.FtpTimeout); }},
      {"ftp/security", [](const RunSettings& s) { return Name(s.FtpSecurity); }},
      {"ftp/ca_file", [](const RunSettings& s) { return s.FtpCaFile; }},
      {"ftp/host_key", [](const RunSettings& s) { return s.FtpHostKey; }},
      {"ftp/known_hosts", [](const RunSettings& s) { return s.FtpKnownHosts; }},
      {"ftp/key_file", [](const RunSettings& s) { return s.FtpKeyFile; }},
      {"ftp/keep", [](const RunSettings& s) { return std::to_string(s.FtpKeep); }},
      {"smtp/server", [](const RunSettings& s) { return s.SmtpServer; }},
      {"smtp/port", [](const RunSettings& s) { return std::to_string(s.SmtpPort); }},
      {"smtp/sender", [](const RunSettings& s) { return s.Sender; }},
      {"smtp/recipient", [](const RunSettings& s) { return s.Recipient; }},
      {"smtp/security", [](const RunSettings& s) { return Name(s.SmtpSecurityMode); }},
      {"smtp/user", [](const RunSettings& s) { return s.SmtpUser; }},
      {"smtp/password", [](const RunSettings& s) { return s.SmtpPassword; }},
      {"smtp/ca_file", [](const RunSettings& s) { return s.SmtpCaFile; }},
      {"smtp/allow_plain_auth", [](const RunSettings& s) { return s.SmtpAllowPlainAuth ? "yes" : "no"; }},
      {"s3/endpoint", [](const RunSettings& s) { return s.S3.endpoint; }},
      {"s3/region", [](const RunSettings& s) { return s.S3.region; }},
      {"s3/bucket", [](const RunSettings& s) { return s.S3.bucket; }},
      {"s3/prefix", [](const RunSettings& s) { return s.S3.prefix; }},
      {"s3/access_key", [](const RunSettings& s) { return s.S3.accessKey; }},
      {"s3/secret_key", [](const RunSettings& s) { return s.S3.secretKey; }},
      {"s3/ca_file", [](const RunSettings& s) { return s.S3.caFile; }},
      {"s3/path_style", [](const RunSettings& s) { return s.S3.pathStyle; }},
      {"s3/part_size", [](const RunSettings& s) { return s.S3.partSize; }},
      {"s3/keep", [](const RunSettings& s) { return s.S3.keep; }},
      {"s3/timeout", [](const RunSettings& s) { return s.S3.timeout; }},
  };
  return values;
}

// Walks the program's own key table, so a key added there without a row here fails by its name. In
// the ftp/server row the 0 is the port when the text gives none.
TEST(RunSettings, EveryMissingKeyGivesItsDefault) {
  // Built-in defaults never send data off the machine, and remove nothing.
  const std::map<std::string, std::string> defaults = {
      {"settings/name", "noname"},
      {"settings/folder", test::kWindowsBuild ? "C:\\" : "/"},
      {"settings/days", "7"},
      {"settings/wget", ""},
      {"settings/wget_start", ""},
      {"settings/wget_failure", ""},
      {"settings/wget_timeout", "300"},
      {"settings/keep", "0"},
      {"settings/compressor", "auto"},
      {"settings/encrypt_to", ""},
      {"settings/verify", "no"},
      {"settings/whole_tree", "no"},
      {"settings/exclude", ""},
      {"settings/archive_timeout", "600"},
      {"settings/metrics_file", ""},
      {"ftp/server", "localhost | localhost | 0"},
      {"ftp/user", "snjjpngpwk"},
      {"ftp/password", ""},
      {"ftp/folder", "kvd"},
      {"ftp/timeout", "120"},
      {"ftp/security", "none"},
      {"ftp/ca_file", ""},
      {"ftp/host_key", ""},
      {"ftp/known_hosts", ""},
      {"ftp/key_file", ""},
      {"ftp/keep", "0"},
      {"smtp/server", "localhost"},
      {"smtp/port", "25"},
      {"smtp/sender", "kvd@localhost"},
      {"smtp/recipient", "postmaster@localhost"},
      {"smtp/security", "none"},
      {"smtp/user", ""},
      {"smtp/password", ""},
      {"smtp/ca_file", ""},
      {"smtp/allow_plain_auth", "no"},
      // No bucket: no S3, the [ftp] server takes the archive.
      {"s3/endpoint", ""},
      {"s3/region", ""},
      {"s3/bucket", ""},
      {"s3/prefix", ""},
      {"s3/access_key", ""},
      {"s3/secret_key", ""},
      {"s3/ca_file", ""},
      {"s3/path_style", ""},
      {"s3/part_size", ""},
      {"s3/keep", ""},
      {"s3/timeout", ""},
  };
  // With an empty map the profile answers each question with the default it was handed, just as
  // for a key missing from a file.
  const RunSettings s = Read({});
  std::set<std::string> known;
  for (const SettingKey& k : KnownSettingKeys()) {
    const std::string key = std::string(k.section) + "/" + k.key;
    known.insert(key);
    // Comes before the at() calls, which would throw on a missing row and end the test with a less
    // helpful message.
    ASSERT_TRUE(defaults.count(key)) << key << " needs a row here and in Values()";
    EXPECT_EQ(Values().at(key)(s), defaults.at(key)) << key;
  }
  // The loop has shown that each known key has a row; equal counts then rule out a row for an
  // unknown key. In a set, a key the table lists twice counts once.
  EXPECT_EQ(known.size(), defaults.size()) << "a row for a key the program does not read";
  EXPECT_TRUE(s.Notes.empty());
  EXPECT_TRUE(s.Refusals.empty());
  EXPECT_FALSE(s.S3Upload);
}

// Accepted means that the run is not refused, not that the text is used: a wget_timeout of "soon"
// gives 300, and port 65536, one above the highest port taken, gives 25. What an empty text does
// depends on the key: the FTP password, the FTP folder and the wget text stay empty, while days,
// port and compressor fall back to their defaults.
TEST(RunSettings, EachAcceptedFormGivesItsTypedValue) {
  const struct {
    const char* key;
    const char* text;
    std::string value;
  } cases[] = {
      // The documented days forms.
      {"settings/days", "14", "14"},
      {"settings/days", "0x0E", "14"},
      {"settings/days", "$E", "14"},
      {"settings/days", "-3", "-3"},
      {"settings/days", "7 days", "7"},
      {"settings/days", "", "7"},
      // An empty value is a value, not the default.
      {"settings/wget", "", ""},
      {"ftp/password", "", ""},
      {"ftp/folder", "", ""},
      {"settings/name", "web", "web"},
      {"settings/folder", "/srv/www", "/srv/www"},
      {"settings/wget", "-q http://h/x", "-q http://h/x"},
      {"settings/keep", " 14 ", "14"},
      {"settings/keep", "three", "0"},
      {"ftp/keep", "-2", "0"},
      {"settings/wget_timeout", "5", "5"},
      {"settings/wget_timeout", "0", "300"},
      {"settings/wget_timeout", "soon", "300"},
      {"ftp/timeout", "3600", "3600"},
      {"ftp/timeout", "-5", "120"},
      {"smtp/port", "65535", "65535"},
      {"smtp/port", "0", "25"},
      {"smtp/port", "65536", "25"},
      {"smtp/port", "smtp", "25"},
      {"smtp/port", "", "25"},
      {"settings/compressor", "", "auto"},
      {"settings/compressor", " GZIP ", "gzip"},
      {"settings/compressor", "pigz", "pigz"},
      {"settings/compressor", "Zstd", "zstd"},
      {"settings/encrypt_to", "  ", ""},
      {"settings/verify", " YES ", "yes"},
      {"settings/verify", "no", "no"},
      {"settings/verify", "maybe", "no"},
      {"settings/whole_tree", " Yes ", "yes"},
      {"settings/whole_tree", "all", "no"},
      {"settings/exclude", " cache/ ;; *.tmp; ", "cache/; *.tmp"},
      {"settings/exclude", " ; ", ""},
      {"settings/archive_timeout", "5", "5"},
      {"settings/archive_timeout", "0", "600"},
      {"settings/archive_timeout", "soon", "600"},
      {"settings/metrics_file", " /var/lib/node_exporter/kvd.prom ", "/var/lib/node_exporter/kvd.prom"},
      {"ftp/server", "ftp.example", "ftp.example | ftp.example | 0"},
      {"ftp/server", "127.0.0.1 2121", "127.0.0.1 2121 | 127.0.0.1 | 2121"},
      {"ftp/security", "", "none"},
      {"ftp/security", " TLS ", "tls"},
      {"ftp/security", "implicit", "implicit"},
      {"ftp/ca_file", " /etc/kvd/ca.pem ", "/etc/kvd/ca.pem"},
      {"ftp/key_file", " /root/.ssh/id ", "/root/.ssh/id"},
      {"smtp/security", " None ", "none"},
      {"smtp/security", "STARTTLS", "starttls"},
      {"smtp/security", "tls", "tls"},
      {"smtp/security", "ssl", "unknown"},
      {"smtp/recipient", "c@d, e@f", "c@d, e@f"},
  };
  for (const auto& c : cases) {
    // One key at a time with the others missing, so a wrong value or a refusal comes from this
    // text alone.
    const RunSettings s = Read({{c.key, c.text}});
    EXPECT_EQ(Values().at(c.key)(s), c.value) << c.key << "=" << c.text;
    EXPECT_TRUE(s.Refusals.empty()) << c.key << "=" << c.text;
  }
}

// Whether a note is due depends on the text, not on the resulting value. keep=0 and keep=three
// both end as 0, but the first asks for that and gets no note. An empty port gives 25 silently,
// port 70000 gives 25 with a note. The note quotes the text as written and then says what is used
// instead.
TEST(RunSettings, AValueNotTakenAsWrittenIsNotedWithWhatIsUsed) {
  const struct {
    Keys keys;
    const char* note;  // nullptr: none
  } cases[] = {
      {{{"settings/days", "abc"}}, "[settings] days=abc is not taken: 7 days are used"},
      {{{"settings/days", "0x"}}, "[settings] days=0x is not taken: 7 days are used"},
      {{{"settings/days", "0x0E"}}, nullptr},
      {{{"settings/keep", "three"}}, "[settings] keep=three is not taken: every archive is kept"},
      {{{"settings/keep", "0"}}, nullptr},
      {{{"ftp/keep", "-1"}}, "[ftp] keep=-1 is not taken: every archive is kept"},
      {{{"ftp/timeout", "0"}}, "[ftp] timeout=0 is not taken: 120 seconds are used"},
      {{{"settings/wget_timeout", "soon"}}, "[settings] wget_timeout=soon is not taken: 300 seconds are used"},
      {{{"settings/verify", "always"}}, "[settings] verify=always is not taken: the archive is not verified"},
      {{{"settings/verify", "No"}}, nullptr},
      {{{"settings/whole_tree", "always"}}, "[settings] whole_tree=always is not taken: a first run lists by dates alone"},
      {{{"settings/archive_timeout", "-1"}}, "[settings] archive_timeout=-1 is not taken: 600 seconds are used"},
      {{{"smtp/port", "70000"}}, "[smtp] port=70000 is not taken: port 25 is used"},
      {{{"smtp/port", ""}}, nullptr},
      {{{"smtp/security", "ssl"}}, "[smtp] security=ssl is not taken: no mail can be sent"},
  };
  for (const auto& c : cases) {
    const RunSettings s = Read(c.keys);
    const std::string what = c.keys.begin()->first + "=" + c.keys.begin()->second;
    if (c.note == nullptr) {
      EXPECT_TRUE(s.Notes.empty()) << what;
    } else {
      // The whole vector is compared, so a second note about the same key would fail too.
      EXPECT_EQ(s.Notes, std::vector<std::string>{c.note}) << what;
    }
  }
}

// A refusal belongs to one of two stages. One of kStart is thrown by RaiseRefusal; one of
// kArchiving, for a compressor or a recipients file, passes the start and travels in the two
// refusal texts of ArchiveSettings. A row pairs a configuration with its stage and its full
// message.
TEST(RunSettings, EachRefusalNamesTheKeyAndStopsTheRunWhereItAlwaysDid) {
  test::TempDir dir;
  const std::string secret = (dir / "secret.txt").string();
  const std::string keys = (dir / "keys.txt").string();
  // Never created, so the row that names it meets a recipients file that is not there.
  const std::string missing = (dir / "missing.txt").string();
  test::WriteFile(secret, "AGE-SECRET-KEY-1QQQQ\n");
  test::WriteFile(keys, "age1qqqq\n");
  // After the prefix stand 43 characters, the length of a 32-byte SHA-256 digest in base64 without
  // padding. The row with "SHA256:tooShort" has the prefix but not that length.
  const std::string pin = "SHA256:/bgcfx8PHtLMhAbbuXqbmL4PR79Wv0XiXF3jM14CxkM";
  const std::string wholeSecret =
      " holds a secret key; only public keys belong on the machine being backed up (keep the secret key elsewhere)";
  // The server's form is judged under tls but not for the plain client: "h 21 extra" on top of
  // this base is refused, while "user@h 21 extra" without a security key is accepted further down.
  const Keys tls = {{"ftp/security", "tls"}, {"ftp/user", "backup"}};
  auto with = [](Keys base, Keys more) {
    // insert leaves an entry that is already there, so more can add keys to base but cannot change
    // one of them.
    base.insert(more.begin(), more.end());
    return base;
  };
  const struct {
    Keys keys;
    RefusalStage stage;
    std::string message;  // empty: accepted
  } cases[] = {
      {{{"ftp/security", "ftps"}}, RefusalStage::kStart,
       "Unknown [ftp] security \"ftps\": use none, tls, implicit or sftp"},
      {with(tls, {{"ftp/server", "h 99999"}}), RefusalStage::kStart,
       "[ftp] server's port is not a port number: \"99999\""},
      {with(tls, {{"ftp/server", "user@h"}}), RefusalStage::kStart,
       "[ftp] server must be a host name, then optionally a port: \"user@h\""},
      {with(tls, {{"ftp/server", "h 21 extra"}}), RefusalStage::kStart,
       "[ftp] server must be a host name, then optionally a port: \"h 21 extra\""},
      {with(tls, {{"ftp/server", ""}}), RefusalStage::kStart,
       "[ftp] server must be a host name, then optionally a port: \"\""},
      {with(tls, {{"ftp/folder", "a\tb"}}), RefusalStage::kStart,
       "[ftp] folder must not hold control characters (a tab, another byte below 32, or 127); the value is not "
       "shown: retype it"},
      {{{"ftp/security", "Implicit"}, {"ftp/user", "a:b"}}, RefusalStage::kStart,
       "[ftp] user must not hold a colon for security=implicit"},
      {{{"ftp/security", "sftp"}}, RefusalStage::kStart, "[ftp] host_key or known_hosts is needed for sftp"},
      {{{"ftp/security", "sftp"}, {"ftp/host_key", "MD5:aa:bb"}}, RefusalStage::kStart,
       "[ftp] host_key must be a SHA256:... fingerprint as ssh-keygen -lf prints it"},
      {{{"ftp/security", "sftp"}, {"ftp/host_key", "SHA256:tooShort"}}, RefusalStage::kStart,
       "[ftp] host_key must be a SHA256:... fingerprint as ssh-keygen -lf prints it"},
      {{{"settings/exclude", "*.tmp; [abc"}}, RefusalStage::kStart,
       "the exclude pattern \"[abc\" has a \"[\" without its \"]\""},
      {{{"settings/compressor", "lz4"}}, RefusalStage::kArchiving,
       "Archiving failed: unknown compressor \"lz4\" (auto, gzip, pigz or zstd)"},
      {{{"settings/encrypt_to", secret}}, RefusalStage::kArchiving,
       "Archiving failed: the recipients file " + secret + wholeSecret},
      {{{"settings/encrypt_to", missing}}, RefusalStage::kArchiving,
       "Archiving failed: the recipients file " + missing + " was not found"},
      // Accepted: the plain client takes its values as written.
      {{{"ftp/server", "user@h 21 extra"}, {"ftp/user", "a:b"}}, RefusalStage::kStart, ""},
      {with(tls, {{"ftp/server", "ftp.example 990"}}), RefusalStage::kStart, ""},
      {{{"ftp/security", "sftp"}, {"ftp/host_key", pin}}, RefusalStage::kStart, ""},
      {{{"ftp/security", "sftp"}, {"ftp/known_hosts", "/etc/kvd/known_hosts"}}, RefusalStage::kStart, ""},
      {{{"settings/encrypt_to", keys}}, RefusalStage::kArchiving, ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.keys) what += k + "=" + v + " ";
    SCOPED_TRACE(what);
    const RunSettings s = Read(c.keys);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(s.Refusals.empty()) << s.Refusals.front().message;
      EXPECT_NO_THROW(RaiseRefusal(s, RefusalStage::kStart));
      const ArchiveOptions archiving = ArchiveSettings(s);
      // Joined, the two texts are empty only when both are, so a refusal in either one fails here.
      EXPECT_EQ(archiving.recipientsRefusal + archiving.compressorRefusal, "");
      continue;
    }
    // Exactly one: a second complaint about the same value would fail, and element 0 may be read
    // afterwards.
    ASSERT_EQ(s.Refusals.size(), 1u);
    EXPECT_EQ(s.Refusals[0].message, c.message);
    const ArchiveOptions archiving = ArchiveSettings(s);
    // The stage is not compared as a field but by its effect: where the message turns up, and
    // whether RaiseRefusal throws at the start.
    if (c.stage == RefusalStage::kArchiving) {
      // The archiving step raises it before any tool starts.
      EXPECT_EQ(archiving.recipientsRefusal + archiving.compressorRefusal, c.message);
      EXPECT_NO_THROW(RaiseRefusal(s, RefusalStage::kStart)) << "not at the start";
      continue;
    }
    // The other way round, a refusal meant for the start must not turn up in the archiving options
    // as well.
    EXPECT_EQ(archiving.recipientsRefusal + archiving.compressorRefusal, "");
    try {
      RaiseRefusal(s, RefusalStage::kStart);
      // Reached when nothing was thrown; without this line a missing exception would pass unseen.
      ADD_FAILURE() << "not raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Every value written into the ftp client's script or curl's configuration
// refuses each control byte (a NUL, a CR, a tab, DEL, ...) at the start,
// named by its key and never shown, not even in the refusal's record; the
// keys that reach neither, and bytes above 127, pass. An [s3] key counts
// with a bucket (curl then gets no configuration at all), an [ftp] key
// without one.
TEST(RunSettings, ControlCharactersInScriptValuesAreRefusedByKey) {
  const char* scriptKeys[] = {"settings/name", "ftp/server",    "ftp/user",      "ftp/password",
                              "ftp/folder",    "ftp/ca_file",   "ftp/key_file",  "ftp/known_hosts",
                              "ftp/host_key",  "s3/endpoint",   "s3/region",     "s3/bucket",
                              "s3/prefix",     "s3/access_key", "s3/secret_key", "s3/ca_file"};
  // The NUL is built by count, since the literal "\0" would convert to an empty string and put no
  // byte into the value. 0x01 and 0x1f lie near the ends of the range below 32, and 0x7f is 127.
  const std::string bytes[] = {std::string(1, '\0'), "\x01", "\t", "\r", "\n", "\x1b", "\x1f", "\x7f"};
  for (const char* key : scriptKeys) {
    const std::string where = key;
    // "ftp/ca_file" is cut into "ftp" and "ca_file", the two parts that RefusalOf and the expected
    // message need.
    const std::string section = where.substr(0, where.find('/'));
    const std::string name = where.substr(where.find('/') + 1);
    for (const std::string& byte : bytes) {
      SCOPED_TRACE(where + " with byte " + std::to_string(static_cast<unsigned char>(byte[0])));
      // The byte stands between other characters, because a tab or a line end at the edge of a
      // value could be trimmed away before it is judged. "hunter2" is the mark that the loop below
      // looks for in the refusals.
      Keys keys{{where, "hunter2" + byte + "x"}};
      // For s3/bucket itself the key is already there, so insert leaves the text under test in
      // place and does not swap a good bucket in.
      if (section == "s3") keys.insert({"s3/bucket", "backups"});
      const RunSettings s = Read(keys);
      // Asked for by key and not by position: a bucket without an endpoint or login keys may bring
      // refusals of its own.
      const SettingRefusal* refused = RefusalOf(s, section, name);
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->stage, RefusalStage::kStart);
      EXPECT_EQ(refused->message, "[" + section + "] " + name +
                                      " must not hold control characters (a tab, another byte below 32, or 127); "
                                      "the value is not shown: retype it");
      // The value field is searched along with the message, since a secret copied there would show
      // wherever the record is printed.
      for (const SettingRefusal& r : s.Refusals) {
        EXPECT_EQ((r.message + r.value).find("hunter2"), std::string::npos) << r.message;
      }
      // For a key outside [s3] this holds because no bucket is set, for an [s3] key because the
      // section was refused.
      EXPECT_FALSE(s.S3Upload) << "no configuration for curl";
    }
  }
  // Blanks, quotes and the bytes of UTF-8 text are no control characters;
  // what never reaches a script (a hook, the mail login) is not judged
  // here, nor a section the run does not use.
  const RunSettings good = Read({{"ftp/password", "p a\"ss\\w\xC3\xB6rd\xFF"},
                                 {"settings/name", "n\xC3\xBCx y"},
                                 {"ftp/folder", "/a b"},
                                 {"smtp/password", "tab\there"},
                                 {"settings/wget", "-q\tx"},
                                 {"s3/secret_key", "unused\x01"}});
  EXPECT_TRUE(good.Refusals.empty()) << good.Refusals.front().message;
  // The mirror case: a bucket makes the [ftp] password unused, so the control byte in it is not
  // reported.
  const RunSettings withBucket = Read({{"s3/bucket", "backups"}, {"ftp/password", "unused\x01"}});
  EXPECT_EQ(RefusalOf(withBucket, "ftp", "password"), nullptr);
}

// Two values are wrong at once, and Refusals lists them in a fixed order, the transport first and
// the pattern second. RaiseRefusal throws the first, so the message is about ftps, or about a
// bucket without an endpoint, and not about "[abc".
TEST(RunSettings, TheTransportIsRefusedBeforeThePatterns) {
  for (const Keys& transport : {Keys{{"ftp/security", "ftps"}}, Keys{{"s3/bucket", "backups"}}}) {
    Keys keys = transport;
    keys.insert({"settings/exclude", "[abc"});
    const RunSettings s = Read(keys);
    ASSERT_EQ(s.Refusals.size(), 2u) << transport.begin()->first;
    EXPECT_EQ(s.Refusals[1].key, "exclude");
    try {
      RaiseRefusal(s, RefusalStage::kStart);
      ADD_FAILURE() << "not raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), s.Refusals[0].message);
      EXPECT_NE(s.Refusals[0].key, "exclude");
    }
  }
}

// The bucket decides which section counts. The [ftp] values here, an unknown security and a user
// with a colon, would be refused or judged in a run over FTP, yet must leave no trace.
TEST(RunSettings, WithABucketTheS3SectionIsJudgedAndTheFtpSectionUnused) {
  const Keys s3 = {{"s3/bucket", "backups"},          {"s3/endpoint", "https://ceph.lan:7480"},
                   {"s3/access_key", "AKIA"},         {"s3/secret_key", " s3cret "},
                   {"s3/prefix", "host1"},            {"s3/keep", "3"},
                   {"ftp/security", "ftps"},          {"ftp/user", "a:b"}};
  const RunSettings good = Read(s3);
  EXPECT_TRUE(good.Refusals.empty()) << good.Refusals.front().message;
  ASSERT_TRUE(good.S3Upload);
  EXPECT_EQ(good.S3Upload->store.prefix, "host1/");
  // The configuration has " s3cret " with blanks around it; the judged value has none.
  EXPECT_EQ(good.S3Upload->store.secretKey, "s3cret");
  EXPECT_EQ(good.S3Upload->keep, 3);

  Keys noEndpoint = s3;
  // With the endpoint gone there is one refusal, from [s3], and S3Upload stays empty, so no
  // half-judged destination can be used.
  noEndpoint.erase("s3/endpoint");
  const RunSettings refused = Read(noEndpoint);
  ASSERT_EQ(refused.Refusals.size(), 1u) << "the [ftp] refusals do not count with a bucket";
  EXPECT_EQ(refused.Refusals[0].section, "s3");
  EXPECT_TRUE(refused.Refusals[0].message.starts_with("[s3] endpoint is missing")) << refused.Refusals[0].message;
  EXPECT_FALSE(refused.S3Upload);
  EXPECT_THROW(RaiseRefusal(refused, RefusalStage::kStart), Exception);
}

// Runs the conversion behind the platform's file reader, with CRLF line ends that must not stay on
// the values. "keep= 30 " gives 30, the recipients path loses its outer blanks but keeps the inner
// one, and "password=" gives an empty text. Refusals are not looked at, as encrypt_to names a file
// the test does not make.
TEST(RunSettings, ReadsAConfigurationFile) {
  test::TempDir dir;
  const auto path = dir / "kvd.ini";
  test::WriteFile(path,
                  "[settings]\r\nname=web\r\nfolder=/srv/www\r\ndays=0x0E\r\nwget=-q http://h/x\r\n"
                  "wget_start=-q http://h/x/start\r\nwget_failure=-q http://h/x/fail\r\nkeep=14\r\n"
                  "compressor=zstd\r\nencrypt_to= keys/backup recipients.txt \r\n"
                  "[ftp]\r\nserver=127.0.0.1 2121\r\nkeep= 30 \r\nuser=up\r\npassword=\r\nfolder=\r\n"
                  "[smtp]\r\nserver=mail.local\r\nport=2525\r\nsender=a@b\r\nrecipient=c@d, e@f\r\n");
  std::unique_ptr<platform::ProfileReader> profile;
  // Number 0 means success; the test must stop on anything else, because profile is dereferenced
  // next.
  ASSERT_EQ(platform::Number(platform::OpenProfile(path.string(), profile)), 0);
  const RunSettings s = ReadRunSettings(*profile);
  const std::pair<const char*, std::string> expected[] = {
      {"settings/name", "web"},
      {"settings/folder", "/srv/www"},
      {"settings/days", "14"},
      {"settings/wget", "-q http://h/x"},
      {"settings/wget_start", "-q http://h/x/start"},
      {"settings/wget_failure", "-q http://h/x/fail"},
      {"settings/keep", "14"},
      {"settings/compressor", "zstd"},
      {"settings/encrypt_to", "keys/backup recipients.txt"},
      {"ftp/server", "127.0.0.1 2121 | 127.0.0.1 | 2121"},
      {"ftp/keep", "30"},
      {"ftp/user", "up"},
      {"ftp/password", ""},
      {"ftp/folder", ""},
      {"smtp/server", "mail.local"},
      {"smtp/port", "2525"},
      {"smtp/sender", "a@b"},
      {"smtp/recipient", "c@d, e@f"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Values().at(key)(s), value) << key;
}

// Case does not matter, and neither do the blanks around the section, so the check does not call a
// key unknown that the reader would find. "name" is a key of [settings], so asking for it under
// [ftp] gives false.
TEST(RunSettings, TheKeyTableIsWhatTheCheckKnows) {
  EXPECT_TRUE(IsKnownSettingKey("settings", "days"));
  EXPECT_TRUE(IsKnownSettingKey(" SMTP ", "Allow_Plain_Auth")) << "as the reader matches: any case";
  EXPECT_FALSE(IsKnownSettingKey("settings", "kep"));
  EXPECT_FALSE(IsKnownSettingKey("ftp", "name")) << "a key belongs to its section";
}

// The server is passed on both whole and split: "h 2222" stays as it is and also gives host "h"
// and port 2222.
TEST(RunSettings, RemoteSettingsTakeTheTransportKeys) {
  const RemoteConfig plain = RemoteSettings(Read({}));
  EXPECT_EQ(plain.security, RemoteSecurity::kNone) << "the system ftp client unless asked otherwise";
  // One comparison for four fields: the joined text is empty just when each of them is.
  EXPECT_EQ(plain.caFile + plain.hostKeySha256 + plain.knownHosts + plain.keyFile, "");

  const RemoteConfig sftp = RemoteSettings(Read({{"ftp/server", "h 2222"}, {"ftp/security", "sftp"},
                                                 {"ftp/ca_file", "/ca.pem"},
                                                 {"ftp/host_key", "SHA256:/bgcfx8PHtLMhAbbuXqbmL4PR79Wv0XiXF3jM14CxkM"},
                                                 {"ftp/known_hosts", "/kh"}, {"ftp/key_file", "/id"},
                                                 {"ftp/password", "p"}, {"ftp/timeout", "5"}}));
  EXPECT_EQ(sftp.server, "h 2222");
  EXPECT_EQ(sftp.host, "h");
  EXPECT_EQ(sftp.port, 2222);
  EXPECT_EQ(sftp.security, RemoteSecurity::kSftp);
  EXPECT_EQ(sftp.caFile, "/ca.pem");
  // The "SHA256:" is gone: the setting has the form ssh-keygen prints, while curl's option takes
  // the base64 part alone.
  EXPECT_EQ(sftp.hostKeySha256, "/bgcfx8PHtLMhAbbuXqbmL4PR79Wv0XiXF3jM14CxkM") << "ready for curl";
  EXPECT_EQ(sftp.knownHosts, "/kh");
  EXPECT_EQ(sftp.keyFile, "/id");
  EXPECT_EQ(sftp.password, "p");
  EXPECT_EQ(sftp.timeoutSeconds, 5);
}

TEST(RunSettings, NotificationServerTakesTheTlsAndLoginKeys) {
  // Goes the whole way from the texts to the mail options, so a key lost in either step shows.
  auto server = [](const Keys& keys) { return NotificationServer(Read(keys)); };
  const SmtpOptions plain = server({});
  EXPECT_EQ(plain.host, "localhost");
  EXPECT_EQ(plain.security, SmtpSecurity::kNone);
  EXPECT_EQ(plain.user, "");
  EXPECT_EQ(plain.caFile, "");

  const SmtpOptions submission = server({{"smtp/server", "mail.example.org"}, {"smtp/port", "587"},
                                         {"smtp/security", "starttls"}, {"smtp/user", "u"},
                                         {"smtp/password", "p"}, {"smtp/ca_file", "/etc/kvd/ca.pem"}});
  EXPECT_EQ(submission.port, 587);
  EXPECT_EQ(submission.security, SmtpSecurity::kStartTls);
  EXPECT_EQ(submission.user, "u");
  EXPECT_EQ(submission.password, "p");
  EXPECT_EQ(submission.caFile, "/etc/kvd/ca.pem");

  // A password in the clear needs both keys, security=none written out.
  const struct {
    Keys keys;
    bool allowed;
  } plainAuth[] = {
      {{{"smtp/security", "none"}, {"smtp/allow_plain_auth", "Yes"}}, true},
      {{{"smtp/allow_plain_auth", "yes"}}, false},
      {{{"smtp/security", "none"}, {"smtp/allow_plain_auth", "no"}}, false},
      {{{"smtp/security", "starttls"}, {"smtp/allow_plain_auth", "yes"}}, false},
  };
  // The second row is the telling one: security is kNone there too, by default, and still the
  // permission is off because the key was not written. The typed value alone cannot decide this; a
  // missing key must be told apart from a written "none". With starttls the permission stays off
  // as well.
  for (const auto& c : plainAuth) EXPECT_EQ(server(c.keys).allowPlainAuth, c.allowed);
}

// The two bounds come from different sections: the [ftp] timeout limits a stall, wget_timeout the
// total time. The numbers differ, 5 and 60, so that a swap would show.
TEST(RunSettings, TheTimeoutsBoundTheHooks) {
  const HookBounds bounds = HookSettings(Read({{"ftp/timeout", "5"}, {"settings/wget_timeout", "60"}}));
  EXPECT_EQ(bounds.stallSeconds, 5);
  EXPECT_EQ(bounds.totalSeconds, 60);
}

// One pointer serves both attempts and is looked at once, at the end: neither failed open may
// leave a reader in it.
TEST(RunSettings, AFileThatCannotBeReadIsAnError) {
  test::TempDir dir;
  std::unique_ptr<platform::ProfileReader> profile;
  EXPECT_NE(platform::Number(platform::OpenProfile((dir / "missing.ini").string(), profile)), 0);
  EXPECT_NE(platform::Number(platform::OpenProfile(dir.str(), profile)), 0) << "a folder cannot be read as text";
  EXPECT_EQ(profile, nullptr);
}

TEST(RunSettings, AValueCutToTheReadersLengthIsWarnedAboutByName) {
  // 1,000 recipients: the list ends in the middle of an address.
  std::string recipients;
  for (int i = 0; i < 1000; ++i) recipients += (i ? ", " : "") + ("ops" + std::to_string(i) + "@example.com");
  const struct {
    const char* what;
    std::string ini;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"1,000 recipients", "[smtp]\nrecipient=" + recipients + "\n",
       "Value of [smtp] recipient cut to its first 2047 characters"},
      {"a long folder", "[settings]\nfolder=/" + std::string(2100, 'd') + "\n",
       "Value of [settings] folder cut to its first 2047 characters"},
      {"exactly 2047 characters", "[ftp]\npassword=" + std::string(2047, 'p') + "\n", nullptr},
  };
  // The password of exactly 2047 characters is the boundary and must pass in silence; the folder,
  // 2101 characters with its slash, is over it.
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "kvd.ini", c.ini);
    std::unique_ptr<platform::ProfileReader> profile;
    ASSERT_EQ(platform::Number(platform::OpenProfile((dir / "kvd.ini").string(), profile)), 0);
    // Capturing starts once the file is open, so err holds what ReadRunSettings wrote.
    // GetCapturedStderr ends the capture, which has to happen before the next round starts
    // another.
    testing::internal::CaptureStderr();
    ReadRunSettings(*profile);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      // The whole output is compared, so a repeated warning, or one about another key, fails too.
      EXPECT_EQ(err, std::string("kvd: warning: ") + c.warning + "\n") << c.what;
    }
  }
}

}  // namespace
}  // namespace kvd
