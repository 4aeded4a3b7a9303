/*
 * Checks the names and texts a run derives from its start time and settings: list file, archive,
 * retention cutoff, stamps, mail notifications, and the title and wording of messages. All times
 * are built by At and all local formats come from FakeLocale, so no result depends on the clock or
 * the language of the machine. The expected file names use the platform's own path separator.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/run_frame.h"
#include "app/run_names.h"
#include "platform/file_system.h"
#include "support/test_support.h"

namespace kvd {
namespace {

// A locale with fixed, recognisable patterns: d-m-yyyy and h.mm.ss.
class FakeLocale final : public platform::Locale {
 public:
  // Without leading zeros, unlike the dates in file names, so a mix-up of the two forms shows at
  // once.
  std::string ShortDate(const platform::LocalTime& t) const override {
    return std::to_string(t.day) + "-" + std::to_string(t.month) + "-" + std::to_string(t.year);
  }
  std::string LongTime(const platform::LocalTime& t) const override {
    // Large enough for any time of day, and snprintf cuts off anything longer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%02d.%02d", t.hour, t.minute, t.second);
    return buf;
  }
  std::string Language() const override { return "nl"; }
  std::string Codeset() const override { return "ISO-8859-1"; }
};

// The parts left out are 0, so a call with a date alone means midnight, which the date and time
// texts treat as a special case.
platform::LocalTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  platform::LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.millisecond = ms;
  return t;
}

// The last second of the day still gives that day's date. Month and day are padded to two digits,
// so names sort by date. An empty backup name keeps its hyphen: "2006.03.05-.txt".
TEST(RunNames, FileNamesCarryTheRunDate) {
  const CalendarDate date = RunDate(At(2006, 3, 5, 23, 59, 59));
  const std::string archive = std::string("archive") + platform::kPathDelim;
  EXPECT_EQ(ListFileName(date, "noname"), archive + "2006.03.05-noname.txt");
  EXPECT_EQ(ArchiveName(date, "noname"), archive + "2006.03.05-noname.tar.gz");
  EXPECT_EQ(ListFileName(date, ""), archive + "2006.03.05-.txt");
}

// Automatic choice, gzip and pigz share one suffix because all of them give gzip data. Encryption
// appends ".age" after the compressor's suffix, since it wraps the finished archive.
TEST(RunNames, ArchiveSuffixFollowsCompressorAndEncryption) {
  const struct {
    Compression compressor;
    bool encrypted;
    const char* suffix;
  } cases[] = {
      {Compression::kAuto, false, ".tar.gz"},     {Compression::kGzip, false, ".tar.gz"},
      {Compression::kPigz, false, ".tar.gz"},     {Compression::kZstd, false, ".tar.zst"},
      {Compression::kAuto, true, ".tar.gz.age"},  {Compression::kZstd, true, ".tar.zst.age"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveSuffix(c.compressor, c.encrypted), c.suffix)
        << CompressionName(c.compressor) << " " << c.encrypted;
  }
  RunSettings s;
  // Default settings mean no encryption and the automatic compressor.
  EXPECT_EQ(ArchiveSuffix(s), ".tar.gz");
  // A recipients file that is not empty is what turns encryption on; there is no separate switch.
  s.EncryptTo = "recipients.txt";
  s.Compressor = Compression::kZstd;
  EXPECT_EQ(ArchiveSuffix(s), ".tar.zst.age");
  EXPECT_EQ(ArchiveName(CalendarDate{2026, 12, 7}, "web", ArchiveSuffix(s)),
            std::string("archive") + platform::kPathDelim + "2026.12.07-web.tar.zst.age");
}

TEST(RunNames, ArchiveFileNameIsWhatFollowsThePlatformsSeparator) {
  const CalendarDate date{2006, 3, 5};
  std::vector<std::string> names = {"web", "two words", "it's \"q\""};
  // Only the platform's own separator divides; elsewhere these are name characters.
  if (platform::kPathDelim == '/') names.insert(names.end(), {"db:prod", "a\\b", "c:\\d"});
  for (const auto& name : names) {
    EXPECT_EQ(ArchiveFileName(ArchiveName(date, name)), "2006.03.05-" + name + ".tar.gz") << name;
  }
}

// Seven days before 5 March 2006 is 26 February, as that February has 28 days. A negative number
// puts the cutoff in the future: -3 gives 8 March. The largest and smallest int must not overflow
// either.
TEST(RunNames, CutoffDayForAny32BitDays) {
  const CalendarDate date{2006, 3, 5};
  EXPECT_EQ(DateFromDayNumber(CutoffDay(date, 7)), (CalendarDate{2006, 2, 26}));
  EXPECT_EQ(DateFromDayNumber(CutoffDay(date, 0)), date);
  EXPECT_EQ(DateFromDayNumber(CutoffDay(date, -3)), (CalendarDate{2006, 3, 8}));
  EXPECT_EQ(CutoffDay(date, INT_MAX), DayNumber(date) - INT_MAX);
  // Widened first, because INT_MIN has no positive counterpart in an int: taking it away adds
  // 2147483648.
  EXPECT_EQ(CutoffDay(date, INT_MIN), DayNumber(date) - static_cast<std::int64_t>(INT_MIN));
}

// Year, month, day, hour and minute in fixed widths make 12 digits, so 9:07 appears as 0907.
// Seconds are left out.
TEST(RunNames, StampKeepsLeadingZeros) {
  EXPECT_EQ(RunStamp(At(2006, 3, 5, 9, 7)), "200603050907");
  EXPECT_EQ(RunStamp(At(2006, 3, 26, 20, 45)), "200603262045");
  EXPECT_EQ(RunStamp(At(2007, 1, 1)), "200701010000");
}

// Half a second past midnight still counts as midnight, since milliseconds are ignored; one full
// second brings the time back.
TEST(RunNames, DateTimeTextDropsTheTimeOnlyAtMidnight) {
  FakeLocale loc;
  EXPECT_EQ(LocalDateTimeText(At(2006, 3, 5), loc), "5-3-2006");
  EXPECT_EQ(LocalDateTimeText(At(2006, 3, 5, 0, 0, 0, 500), loc), "5-3-2006");
  EXPECT_EQ(LocalDateTimeText(At(2006, 3, 5, 0, 0, 1), loc), "5-3-2006 0.00.01");
  EXPECT_EQ(LocalDateTimeText(At(2006, 3, 5, 20, 45, 0), loc), "5-3-2006 20.45.00");
}

// The subject takes the fixed stamp and the body takes the locale's format, so both forms of one
// moment are checked together. The body is Dutch and is compared word for word.
TEST(RunNames, NotificationTexts) {
  FakeLocale loc;
  RunSettings s;
  s.BackupName = "web";
  s.Folder = "/srv/www";
  const Notification start = StartNotification(At(2006, 3, 26, 20, 45, 12), s, loc);
  EXPECT_EQ(start.subject, "200603262045 Backup started: web");
  EXPECT_EQ(start.body, "Op web is op 26-3-2006 20.45.12 een backup gestart van folder /srv/www");

  // 3000000000 does not fit a signed 32-bit integer, so a narrowed size would show here.
  const Notification upload =
      UploadNotification(At(2006, 3, 26, 20, 50, 1), s, "2006.03.26-web.tar.gz", 3000000000LL,
                         "D41D8CD98F00B204E9800998ECF8427E", loc);
  EXPECT_EQ(upload.subject, "200603262050 Upload started: web");
  EXPECT_EQ(upload.body,
            "Op web is op 26-3-2006 20.50.01 een file gegenereerd met de naam "
            "2006.03.26-web.tar.gz, size: 3000000000 bytes en MD5: D41D8CD98F00B204E9800998ECF8427E");

  // A moment at midnight: the subject still shows 0000, while the body has the date alone.
  const Notification done = CompletionNotification(At(2006, 3, 27), s, loc);
  EXPECT_EQ(done.subject, "200603270000 Backup completed: web");
  EXPECT_EQ(done.body, "Vanaf web is op 27-3-2006 een file geupload. Backup complete");

  // The carriage return and the line feed of the server's reply each become a blank, hence the two
  // blanks before "incorrect"; the body stays on one line.
  const Notification failed =
      FailureNotification(At(2006, 3, 26, 21, 2, 3), s, "Upload failed: 530 Login\r\nincorrect.", loc);
  EXPECT_EQ(failed.subject, "200603262102 Backup failed: web");
  EXPECT_EQ(failed.body, "Op web is op 26-3-2006 21.02.03 de backup mislukt: Upload failed: 530 Login  incorrect.");

  // With an empty name the subject keeps the blank after its colon.
  s.BackupName = "";
  EXPECT_EQ(StartNotification(At(2006, 3, 5, 1), s, loc).subject, "200603050100 Backup started: ");
  EXPECT_EQ(UploadNotification(At(2006, 3, 5, 1), s, "x", 0, "D", loc).body.find("size: 0 bytes") !=
                std::string::npos,
            true);
}

TEST(RunFrame, PlacementTitleAndReportText) {
  // Half the screen less half the window: 512 - 159 = 353. A window wider than the screen gets a
  // negative position and is not moved to 0.
  EXPECT_EQ(CentredPosition(1024, 318), 512 - 159);
  EXPECT_EQ(CentredPosition(1025, 319), 512 - 159) << "each half truncates on its own";
  EXPECT_EQ(CentredPosition(0, 318), -159);

  // A path with backslashes is split on every platform. KVD becomes Kvd, while the small first
  // letter of kvd below stays. The title ends at the first dot, so My.Backup.exe gives "My".
  EXPECT_EQ(ApplicationTitle("C:\\Backup\\KVD.EXE"), "Kvd");
  if (!test::kWindowsBuild) {  // "/" separates folders on POSIX only
    EXPECT_EQ(ApplicationTitle("/opt/kvd/kvd"), "kvd");
    EXPECT_EQ(ApplicationTitle("/opt/My.Backup.exe"), "My");
  }

  // A full stop is added after a letter or digit, and after a byte above 127 such as the last one
  // of "caf\xE9". A text that ends in a full stop, a quote or a parenthesis stays as it is, and so
  // does an empty one.
  const std::pair<const char*, const char*> reports[] = {
      {"Invalid filename", "Invalid filename."},
      {"I/O error 32", "I/O error 32."},
      {"Cannot open file archive/x.tar.gz", "Cannot open file archive/x.tar.gz."},
      {"Done.", "Done."},
      {"Error setting path: \"/nope\"", "Error setting path: \"/nope\""},
      {"(closed)", "(closed)"},
      {"", ""},
      {"caf\xE9", "caf\xE9."},
  };
  for (const auto& [message, shown] : reports) EXPECT_EQ(ReportText(message), shown) << message;
}

}  // namespace
}  // namespace kvd
