/*
 * Formats dates and times and names the language and character set by the user's environment. One
 * object reads the environment when UserLocale is first called and keeps the results, so later
 * changes to the variables have no effect on it. It works with locale objects of its own and
 * leaves the process-wide locale as it is.
 */
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/locale.h"

namespace kvd::platform {
namespace {

// The locale named by the environment (LC_ALL, then the category, then
// LANG), as setlocale(cat, "") would choose it.
std::string EnvLocaleName(const char* category) {
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

class PosixLocale final : public Locale {
 public:
  PosixLocale() {
    time_ = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    // newlocale fails when the environment names a locale that is not installed; the C locale then
    // keeps Format working.
    if (time_ == static_cast<locale_t>(0)) time_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    locale_t ctype = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (ctype != static_cast<locale_t>(0)) {
      // Copied before freelocale, since the returned text may belong to the locale.
      codeset_ = nl_langinfo_l(CODESET, ctype);
      freelocale(ctype);
    } else {
      codeset_ = "ANSI_X3.4-1968";
    }
    std::string name = EnvLocaleName("LC_CTYPE");
    // de_DE.UTF-8 is cut at index 2 to de; a name with none of these marks gives npos and is kept
    // whole.
    std::size_t end = name.find_first_of("_.@");
    language_ = name.substr(0, end);
    for (char& c : language_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (language_ == "c" || language_ == "posix" || language_.empty()) language_ = "en";
  }
  ~PosixLocale() override { freelocale(time_); }

  std::string ShortDate(const LocalTime& t) const override { return Format("%x", t); }
  std::string LongTime(const LocalTime& t) const override { return Format("%X", t); }
  std::string Language() const override { return language_; }
  std::string Codeset() const override { return codeset_; }

 private:
  std::string Format(const char* pattern, const LocalTime& t) const {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    tm.tm_gmtoff = t.utcOffsetSeconds;
    char buf[256];
    std::size_t n = strftime_l(buf, sizeof buf, pattern, &tm, time_);
    // strftime_l returns 0 when the text does not fit, which gives an empty string.
    return std::string(buf, n);
  }

  locale_t time_;
  std::string codeset_;
  std::string language_;
};

}  // namespace

const Locale& UserLocale() {
  static const PosixLocale locale;
  return locale;
}

}  // namespace kvd::platform
