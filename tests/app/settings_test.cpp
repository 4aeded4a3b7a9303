#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/settings.h"
#include "platform/profile.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kvd {
namespace {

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

TEST(Keep, AnythingButAWholeNumberFromOneUpKeepsAll) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"3", 3}, {" 3 ", 3}, {"0", 0}, {"", 0}, {"-2", 0}, {"3 days", 0}, {"1.5", 0}, {"abc", 0},
  };
  for (const auto& [text, keep] : cases) EXPECT_EQ(KeepFromText(text), keep) << '"' << text << '"';
}

class MapProfile final : public platform::ProfileReader {
 public:
  explicit MapProfile(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def, bool* /*cut*/) const override {
    auto it = values_.find(section + "/" + key);
    return it == values_.end() ? def : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

TEST(RunSettings, EveryMissingKeyGivesItsDefault) {
  const RunSettings s = ReadRunSettings(MapProfile(std::map<std::string, std::string>{}));
  EXPECT_EQ(s.BackupName, "noname");
  EXPECT_EQ(s.Folder, test::kWindowsBuild ? "C:\\" : "/");
  EXPECT_EQ(s.Days, 7);
  EXPECT_EQ(s.Wget, "");
  EXPECT_EQ(s.WgetStart, "");
  EXPECT_EQ(s.WgetFailure, "");
  EXPECT_EQ(s.Keep, 0) << "nothing is removed unless asked for";
  EXPECT_EQ(s.FtpKeep, 0);
  EXPECT_EQ(s.Compressor, "auto");
  EXPECT_EQ(s.EncryptTo, "") << "no encryption unless asked for";
  EXPECT_EQ(s.FtpServer, "localhost");
  EXPECT_EQ(s.FtpUser, "snjjpngpwk");
  EXPECT_EQ(s.FtpPassword, "");
  EXPECT_EQ(s.FtpFolder, "kvd");
  EXPECT_EQ(s.SmtpServer, "localhost");
  EXPECT_EQ(s.SmtpPort, 25);
  EXPECT_EQ(s.Sender, "kvd@localhost");
  EXPECT_EQ(s.Recipient, "postmaster@localhost");
}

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
  ASSERT_EQ(platform::Number(platform::OpenProfile(path.string(), profile)), 0);
  const RunSettings s = ReadRunSettings(*profile);
  EXPECT_EQ(s.BackupName, "web");
  EXPECT_EQ(s.Folder, "/srv/www");
  EXPECT_EQ(s.Days, 14);
  EXPECT_EQ(s.Wget, "-q http://h/x");
  EXPECT_EQ(s.WgetStart, "-q http://h/x/start");
  EXPECT_EQ(s.WgetFailure, "-q http://h/x/fail");
  EXPECT_EQ(s.Keep, 14);
  EXPECT_EQ(s.FtpKeep, 30);
  EXPECT_EQ(s.Compressor, "zstd");
  EXPECT_EQ(s.EncryptTo, "keys/backup recipients.txt");
  EXPECT_EQ(s.FtpServer, "127.0.0.1 2121");
  EXPECT_EQ(s.FtpUser, "up");
  EXPECT_EQ(s.FtpPassword, "");
  EXPECT_EQ(s.FtpFolder, "") << "an empty value is a value, not the default";
  EXPECT_EQ(s.SmtpServer, "mail.local");
  EXPECT_EQ(s.SmtpPort, 2525);
  EXPECT_EQ(s.Sender, "a@b");
  EXPECT_EQ(s.Recipient, "c@d, e@f");
}

TEST(RunSettings, RemoteSettingsTakeTheTransportKeys) {
  auto remote = [](std::map<std::string, std::string> keys) {
    return RemoteSettings(ReadRunSettings(MapProfile(keys)));
  };
  const RemoteConfig plain = remote({});
  EXPECT_EQ(plain.security, "none") << "the system ftp client unless asked otherwise";
  EXPECT_EQ(plain.caFile + plain.hostKey + plain.knownHosts + plain.keyFile, "");

  const RemoteConfig sftp = remote({{"ftp/server", "h 2222"}, {"ftp/security", "sftp"},
                                    {"ftp/ca_file", "/ca.pem"}, {"ftp/host_key", "SHA256:x"},
                                    {"ftp/known_hosts", "/kh"}, {"ftp/key_file", "/id"},
                                    {"ftp/password", "p"}, {"ftp/timeout", "5"}});
  EXPECT_EQ(sftp.server, "h 2222");
  EXPECT_EQ(sftp.security, "sftp");
  EXPECT_EQ(sftp.caFile, "/ca.pem");
  EXPECT_EQ(sftp.hostKey, "SHA256:x");
  EXPECT_EQ(sftp.knownHosts, "/kh");
  EXPECT_EQ(sftp.keyFile, "/id");
  EXPECT_EQ(sftp.password, "p");
  EXPECT_EQ(sftp.timeoutSeconds, 5);
}

// Every value written into the ftp client's script or curl's configuration
// refuses each control byte (a NUL, a CR, a tab, DEL, ...), named by its key
// and never shown; the keys that reach neither, and bytes above 127, pass.
TEST(RunSettings, ControlCharactersInScriptValuesAreRefusedByKey) {
  const char* scriptKeys[] = {"settings/name", "ftp/server",   "ftp/user",      "ftp/password",
                              "ftp/folder",    "ftp/ca_file",  "ftp/key_file",  "ftp/known_hosts",
                              "ftp/host_key",  "s3/endpoint",  "s3/region",     "s3/bucket",
                              "s3/prefix",     "s3/access_key", "s3/secret_key", "s3/ca_file"};
  const std::string bytes[] = {std::string(1, '\0'), "\x01", "\t", "\r", "\n", "\x1b", "\x1f", "\x7f"};
  for (const char* key : scriptKeys) {
    const std::string where = key;
    const std::string section = where.substr(0, where.find('/'));
    const std::string name = where.substr(where.find('/') + 1);
    for (const std::string& byte : bytes) {
      const RunSettings s = ReadRunSettings(MapProfile(std::map<std::string, std::string>{{where, "hunter2" + byte + "x"}}));
      try {
        RefuseControlCharacters(s);
        ADD_FAILURE() << where << " took byte " << int(static_cast<unsigned char>(byte[0]));
      } catch (const Exception& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("[" + section + "] " + name + " must not hold control characters"))
            << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
      }
    }
  }
  // Blanks, quotes and the bytes of UTF-8 text are no control characters;
  // what never reaches a script (a hook, the mail login) is not judged here.
  EXPECT_NO_THROW(RefuseControlCharacters(ReadRunSettings(
      MapProfile(std::map<std::string, std::string>{{"ftp/password", "p a\"ss\\w\xC3\xB6rd\xFF"}, {"settings/name", "n\xC3\xBCx y"},
                  {"ftp/folder", "/a b"}, {"smtp/password", "tab\there"}, {"settings/wget", "-q\tx"}}))));
  EXPECT_NO_THROW(RefuseControlCharacters(ReadRunSettings(MapProfile(std::map<std::string, std::string>{}))));
}

TEST(RunSettings, NotificationServerTakesTheTlsAndLoginKeys) {
  auto server = [](std::map<std::string, std::string> keys) {
    return NotificationServer(ReadRunSettings(MapProfile(keys)));
  };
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
  EXPECT_EQ(server({{"smtp/security", "TLS"}}).security, SmtpSecurity::kTls);
  EXPECT_EQ(server({{"smtp/security", "ssl"}}).security, SmtpSecurity::kUnknown);

  // A password in the clear needs both keys, security=none written out.
  EXPECT_TRUE(server({{"smtp/security", "none"}, {"smtp/allow_plain_auth", "Yes"}}).allowPlainAuth);
  EXPECT_FALSE(server({{"smtp/allow_plain_auth", "yes"}}).allowPlainAuth);
  EXPECT_FALSE(server({{"smtp/security", "none"}, {"smtp/allow_plain_auth", "no"}}).allowPlainAuth);
  EXPECT_FALSE(server({{"smtp/security", "starttls"}, {"smtp/allow_plain_auth", "yes"}}).allowPlainAuth);
}

TEST(RunSettings, PortOutsideItsRangeGives25) {
  for (const char* port : {"0", "65536", "-1", "smtp", ""}) {
    EXPECT_EQ(ReadRunSettings(MapProfile(std::map<std::string, std::string>{{"smtp/port", port}})).SmtpPort, 25) << port;
  }
  EXPECT_EQ(ReadRunSettings(MapProfile(std::map<std::string, std::string>{{"smtp/port", "65535"}})).SmtpPort, 65535);
}

TEST(RunSettings, TimeoutsArePositiveNumbersOfSecondsAndBoundTheHooks) {
  struct Case {
    const char* text;
    int seconds;  // as given, or -1: the default
  } cases[] = {{"5", 5}, {"3600", 3600}, {"", -1}, {"0", -1}, {"-5", -1}, {"soon", -1}};
  for (const Case& c : cases) {
    const RunSettings ftp = ReadRunSettings(MapProfile(std::map<std::string, std::string>{{"ftp/timeout", c.text}}));
    EXPECT_EQ(ftp.FtpTimeout, c.seconds < 0 ? 120 : c.seconds) << c.text;
    EXPECT_EQ(HookSettings(ftp).stallSeconds, ftp.FtpTimeout) << c.text;
    const RunSettings hook =
        ReadRunSettings(MapProfile(std::map<std::string, std::string>{{"settings/wget_timeout", c.text}}));
    EXPECT_EQ(hook.WgetTimeout, c.seconds < 0 ? 300 : c.seconds) << c.text;
    EXPECT_EQ(HookSettings(hook).totalSeconds, hook.WgetTimeout) << c.text;
  }
}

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
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "kvd.ini", c.ini);
    std::unique_ptr<platform::ProfileReader> profile;
    ASSERT_EQ(platform::Number(platform::OpenProfile((dir / "kvd.ini").string(), profile)), 0);
    testing::internal::CaptureStderr();
    ReadRunSettings(*profile);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_EQ(err, std::string("kvd: warning: ") + c.warning + "\n") << c.what;
    }
  }
}

}  // namespace
}  // namespace kvd
