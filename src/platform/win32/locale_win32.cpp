// The user's locale through GetLocaleInfoA. The items are read at each use,
// so a change of the user's settings during a run is seen by the next text.
#include "platform/win32/windows_win32.h"

#include <cctype>
#include <cstdio>

#include "platform/locale.h"

namespace kvd::platform {
namespace {

std::string Item(LCTYPE type, const char* fallback) {
  char buf[128];
  const int n = GetLocaleInfoA(GetThreadLocale(), type, buf, sizeof buf);
  if (n <= 1) return fallback;  // 0: not supplied; 1: the empty text
  return std::string(buf, static_cast<std::size_t>(n - 1));
}

int Number(LCTYPE type, int fallback) {
  const std::string text = Item(type, "");
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return fallback;
  return std::atoi(text.c_str());
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Day of the week of a date, 0 for Sunday.
int WeekDay(int y, int m, int d) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7;
}

std::string DayName(int weekDay, bool full) {
  // LOCALE_SDAYNAME1 is Monday.
  const int monFirst = (weekDay + 6) % 7;
  static const char* const kShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kLong[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};
  return full ? Item(LOCALE_SDAYNAME1 + monFirst, kLong[monFirst])
              : Item(LOCALE_SABBREVDAYNAME1 + monFirst, kShort[monFirst]);
}

std::string MonthName(int month, bool full) {
  static const char* const kShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const kLong[] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
  return full ? Item(LOCALE_SMONTHNAME1 + month - 1, kLong[month - 1])
              : Item(LOCALE_SABBREVMONTHNAME1 + month - 1, kShort[month - 1]);
}

class WindowsLocale final : public Locale {
 public:
  // The short-date pattern: d, dd, ddd, dddd; M, MM, MMM, MMMM; y, yy, yyyy
  // (letters in either case); text in single quotes as it is; "/" and the
  // pattern's own separator become the locale's date separator.
  std::string ShortDate(const LocalTime& t) const override {
    const std::string pattern = Item(LOCALE_SSHORTDATE, "M/d/yy");
    const std::string separator = Item(LOCALE_SDATE, "/");
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t run = 1;
      while (i + run < pattern.size() &&
             std::tolower(static_cast<unsigned char>(pattern[i + run])) == lower) {
        ++run;
      }
      if (c == '\'') {
        const std::size_t close = pattern.find('\'', i + 1);
        if (close == i + 1) {
          out += '\'';  // '' is a quote
        } else {
          out.append(pattern, i + 1, (close == std::string::npos ? pattern.size() : close) - i - 1);
        }
        i = close == std::string::npos ? pattern.size() : close + 1;
        continue;
      }
      if (lower == 'd') {
        if (run <= 2) {
          out += Digits(t.day, static_cast<int>(run));
        } else {
          out += DayName(WeekDay(t.year, t.month, t.day), run >= 4);
        }
      } else if (lower == 'm') {
        out += run <= 2 ? Digits(t.month, static_cast<int>(run)) : MonthName(t.month, run >= 4);
      } else if (lower == 'y') {
        out += run <= 2 ? Digits(t.year % 100, 2) : std::to_string(t.year);
      } else if (lower == 'g') {
        // The era is not shown in the Gregorian calendar.
      } else if (c == '/' || (!separator.empty() && pattern.compare(i, separator.size(), separator) == 0)) {
        out += separator;
        i += c == '/' ? 1 : separator.size();
        continue;
      } else {
        out.append(run, c);
      }
      i += run;
    }
    return out;
  }

  std::string LongTime(const LocalTime& t) const override {
    const std::string separator = Item(LOCALE_STIME, ":");
    const bool twentyFour = Number(LOCALE_ITIME, 0) == 1;
    const bool leadingZero = Number(LOCALE_ITLZERO, 0) == 1;
    const bool markFirst = Number(LOCALE_ITIMEMARKPOSN, 0) == 1;
    int hour = t.hour;
    std::string mark;
    if (!twentyFour) {
      mark = hour < 12 ? Item(LOCALE_S1159, "am") : Item(LOCALE_S2359, "pm");
      hour %= 12;
      if (hour == 0) hour = 12;
    }
    std::string text = Digits(hour, leadingZero ? 2 : 1) + separator + Digits(t.minute, 2) +
                       separator + Digits(t.second, 2);
    if (mark.empty()) return text;
    return markFirst ? mark + " " + text : text + " " + mark;
  }

  std::string Language() const override {
    std::string lang = Item(LOCALE_SISO639LANGNAME, "en");
    for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lang;
  }

  // The ANSI code page, under the names the POSIX codesets use.
  std::string Codeset() const override {
    const UINT cp = GetACP();
    switch (cp) {
      case 65001: return "UTF-8";
      case 932: return "SHIFT_JIS";
      case 936: return "GBK";
      case 949: return "CP949";
      case 950: return "BIG5";
      case 20932:
      case 51932: return "EUC-JP";
      default: return "CP" + std::to_string(cp);
    }
  }
};

}  // namespace

const Locale& UserLocale() {
  static const WindowsLocale locale;
  return locale;
}

}  // namespace kvd::platform
