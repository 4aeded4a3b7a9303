// kvd --check: reads kvd.ini as a run would and checks, one by one, what a
// night will need: the settings, the backup folder, the tools, the FTP
// login and remote folder, the mail server and the encryption recipients.
// It archives, uploads, mails and logs nothing (with testMail: one test
// mail to the recipients), and no line ever holds a password.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/locale.h"

namespace kvd {

struct CheckLine {
  std::string what;     // "settings", "backup folder /srv", ...
  std::string problem;  // empty: OK
  // The problem is a note: a run works with it, so the check still holds.
  bool note = false;
};

// The checks for the program at programPath; the current directory becomes
// its folder, as for a run.
std::vector<CheckLine> CheckSetup(const std::string& programPath, bool testMail,
                                  const platform::Clock& clock, const platform::Locale& locale);

// "what: OK", "what: problem" or "what: note: problem".
std::string CheckLineText(const CheckLine& line);

}  // namespace kvd
