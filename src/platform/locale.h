// The user's locale as far as the program shows it: date and time texts,
// and the language and codeset that choose how mail headers are encoded.
#pragma once

#include <string>

#include "platform/clock.h"

namespace kvd::platform {

class Locale {
 public:
  virtual ~Locale() = default;
  // The date in the user's short date format.
  virtual std::string ShortDate(const LocalTime& t) const = 0;
  // The time of day in the user's long time format.
  virtual std::string LongTime(const LocalTime& t) const = 0;
  // The primary language, as a lower-case ISO 639 code ("en", "ja", "ru").
  virtual std::string Language() const = 0;
  // The 8-bit text codeset, as the system names it ("UTF-8", "ISO-8859-1").
  virtual std::string Codeset() const = 0;
};

// The user's locale, read once at first use.
const Locale& UserLocale();

}  // namespace kvd::platform
