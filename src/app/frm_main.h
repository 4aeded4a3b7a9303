// The main window and the frame of a run: work folders, the run log, the
// configuration file's presence test, the end-of-run steps and the failure
// path. The whole run happens in FormCreate.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/locale.h"
#include "selection/shell_tree_view.h"

namespace kvd {

class TfrmMain {
 public:
  static constexpr int kClientWidth = 312;
  static constexpr int kClientHeight = 173;

  TfrmMain(const platform::Clock& clock, const platform::Locale& locale)
      : clock_(clock), locale_(locale) {}

  // Performs the run and requests the end of the application. Returns
  // false when an error stopped the run; it has been reported then.
  bool FormCreate();

  TShellTreeView stvFolderMapper;

 private:
  void PlaceAndShow();

  const platform::Clock& clock_;
  const platform::Locale& locale_;
};

// Where the window goes: each half truncated on its own, as the screen
// centre formula has it.
int CentredPosition(int screenExtent, int windowExtent);

// The application's title: the program file's name cut at its first ".",
// every character after the first in lower case.
std::string ApplicationTitle(const std::string& programPath);

// The report's text: a full stop is added unless the message is empty or
// ends in a character at or below ".".
std::string ReportText(const std::string& message);

}  // namespace kvd
