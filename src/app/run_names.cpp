/*
 * Turns plain values into the texts a run needs: file names under the archive folder, log wording,
 * and the subject and body of its mails. DatedName gives the list file and the archive the same
 * folder, date and backup name, so the two differ only in their ending. Each mail function passes
 * one time to both RunStamp for the subject and LocalDateTimeText for the body, so the two agree.
 * The clock is not read here; callers hand in the time.
 */
#include "app/run_names.h"

#include <cstdio>

#include "platform/file_system.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// The precision in "%.2lld" is a minimum number of digits: 7 gives "07", while 123 stays "123"
// instead of being cut.
std::string TwoDigits(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2lld", v);
  return buf;
}

std::string DatedName(const CalendarDate& d, const std::string& backupName, const std::string& ext) {
  return std::string("archive") + platform::kPathDelim + DottedDate(d) + "-" + backupName + ext;
}

}  // namespace

std::string LocalDateTimeText(const platform::LocalTime& t, const platform::Locale& locale) {
  std::string text = locale.ShortDate(t);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) text += " " + locale.LongTime(t);
  return text;
}

// Drops the time of day. RunBackup takes the date once for its plan, so a run that passes midnight
// keeps one date in its names.
CalendarDate RunDate(const platform::LocalTime& now) {
  return CalendarDate{now.year, now.month, now.day};
}

// With 7 days, a run on the 15th gets the day number of the 8th; a negative count puts the cutoff
// after the run date.
std::int64_t CutoffDay(const CalendarDate& runDate, std::int32_t days) {
  return DayNumber(runDate) - days;
}

std::string ListFileName(const CalendarDate& runDate, const std::string& backupName) {
  return DatedName(runDate, backupName, ".txt");
}

// Holds no date, so each proven run of a backup name writes to the same record.
std::string ProvenRecordName(const std::string& backupName) {
  return std::string("archive") + platform::kPathDelim + backupName + ".proven";
}

std::string CatchingUpText(std::int64_t dayNumber) {
  return "Catching up since " + DottedDate(DateFromDayNumber(dayNumber)) + ", the day of the last proven copy.";
}

std::string ArchiveSuffix(Compression compressor, bool encrypted) {
  // Only zstd changes the format; auto, gzip and pigz all write gzip.
  std::string suffix = compressor == Compression::kZstd ? ".tar.zst" : ".tar.gz";
  // Added last, behind the compression ending: zstd with encryption gives ".tar.zst.age".
  if (encrypted) suffix += ".age";
  return suffix;
}

// A non-empty EncryptTo alone decides on encryption; ReadEncryptTo trims it, so a value of blanks
// counts as none.
std::string ArchiveSuffix(const RunSettings& settings) {
  return ArchiveSuffix(settings.Compressor, !settings.EncryptTo.empty());
}

std::string ArchiveName(const CalendarDate& runDate, const std::string& backupName,
                        const std::string& suffix) {
  return DatedName(runDate, backupName, suffix);
}

std::string ArchiveFileName(const std::string& archiveName) {
  // The inverse of ArchiveName's join: what follows the platform's own
  // separator, so a ":" or a backslash in a POSIX backup name stays in the name.
  std::size_t cut = archiveName.rfind(platform::kPathDelim);
  return cut == std::string::npos ? archiveName : archiveName.substr(cut + 1);
}

// 5 March 2024, 07:09 gives "202403050709". The padding keeps the fields at fixed places, so
// stamps with four-digit years sort by time as plain text.
std::string RunStamp(const platform::LocalTime& t) {
  return std::to_string(t.year) + TwoDigits(t.month) + TwoDigits(t.day) + TwoDigits(t.hour) +
         TwoDigits(t.minute);
}

Notification StartNotification(const platform::LocalTime& t, const RunSettings& s,
                               const platform::Locale& locale) {
  return {RunStamp(t) + " Backup started: " + s.BackupName,
          "Op " + s.BackupName + " is op " + LocalDateTimeText(t, locale) +
              " een backup gestart van folder " + s.Folder};
}

Notification UploadNotification(const platform::LocalTime& t, const RunSettings& s,
                                const std::string& archiveFileName, std::int64_t size,
                                const std::string& digest, const platform::Locale& locale) {
  return {RunStamp(t) + " Upload started: " + s.BackupName,
          "Op " + s.BackupName + " is op " + LocalDateTimeText(t, locale) +
              " een file gegenereerd met de naam " + archiveFileName + ", size: " +
              std::to_string(size) + " bytes en MD5: " + digest};
}

Notification CompletionNotification(const platform::LocalTime& t, const RunSettings& s,
                                    const platform::Locale& locale) {
  return {RunStamp(t) + " Backup completed: " + s.BackupName,
          "Vanaf " + s.BackupName + " is op " + LocalDateTimeText(t, locale) +
              " een file geupload. Backup complete"};
}

Notification FailureNotification(const platform::LocalTime& t, const RunSettings& s,
                                 const std::string& message, const platform::Locale& locale) {
  return {RunStamp(t) + " Backup failed: " + s.BackupName,
          "Op " + s.BackupName + " is op " + LocalDateTimeText(t, locale) +
              " de backup mislukt: " + OneLine(message)};
}

// Works on its own copy and replaces one character by one, so the length stays the same and a CR
// LF pair becomes two blanks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace kvd
