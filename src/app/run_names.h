// The values a run derives from the clock and its settings: its date and
// cutoff day, the names of its list file and archive, and the subject and
// body of each notification.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "utils/date_time.h"

namespace kvd {

// The locale's short date, then a blank and its long time unless the time
// is exactly midnight (milliseconds not counted).
std::string LocalDateTimeText(const platform::LocalTime& t, const platform::Locale& locale);

CalendarDate RunDate(const platform::LocalTime& now);
// Day number of RunDate minus days; exact for any 32-bit days.
std::int64_t CutoffDay(const CalendarDate& runDate, std::int32_t days);

// What ends this run's archive name: ".tar.gz", ".tar.zst" for compressor
// zstd, each followed by ".age" when encrypting. The one place that knows
// it: retention and the check match names by it.
std::string ArchiveSuffix(Compression compressor, bool encrypted);
std::string ArchiveSuffix(const RunSettings& settings);

// "archive/Y.MM.DD-NAME.txt" and NAME + suffix (the platform's separator).
std::string ListFileName(const CalendarDate& runDate, const std::string& backupName);
std::string ArchiveName(const CalendarDate& runDate, const std::string& backupName,
                        const std::string& suffix = ".tar.gz");
// The archive's name without its folder.
std::string ArchiveFileName(const std::string& archiveName);

// "archive/NAME.proven": the record of the last proven copy of this backup.
std::string ProvenRecordName(const std::string& backupName);
// "Catching up since Y.MM.DD, the day of the last proven copy."
std::string CatchingUpText(std::int64_t dayNumber);

// Year, month, day, hour and minute of t as "YYYYMMDDhhmm".
std::string RunStamp(const platform::LocalTime& t);

struct Notification {
  std::string subject;
  std::string body;
};

Notification StartNotification(const platform::LocalTime& t, const RunSettings& settings,
                               const platform::Locale& locale);
Notification UploadNotification(const platform::LocalTime& t, const RunSettings& settings,
                                const std::string& archiveFileName, std::int64_t size,
                                const std::string& digest, const platform::Locale& locale);
Notification CompletionNotification(const platform::LocalTime& t, const RunSettings& settings,
                                    const platform::Locale& locale);
// The mail of a run that an error stopped, with the error's message.
Notification FailureNotification(const platform::LocalTime& t, const RunSettings& settings,
                                 const std::string& message, const platform::Locale& locale);

// The text with each line break turned into a blank, for a log line or a
// one-line mail body.
std::string OneLine(std::string text);

}  // namespace kvd
