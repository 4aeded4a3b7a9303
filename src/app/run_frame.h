// The frame of a run: the program's window, work folders, the run log, the
// configuration file's presence test, the end-of-run steps and the failure
// path. The whole run happens in Run.
#pragma once

#include <optional>
#include <string>

#include "app/run_log.h"
#include "app/run_summary.h"
#include "app/settings.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "selection/folder_structure_map.h"

namespace kvd {

class RunFrame {
 public:
  static constexpr int kClientWidth = 312;
  static constexpr int kClientHeight = 173;

  RunFrame(const platform::Clock& clock, const platform::Locale& locale)
      : clock_(clock), locale_(locale) {}

  // Shows the window, performs the run and requests the end of the
  // application. Returns false when an error stopped the run; it has been
  // reported then, logged as "Error: MESSAGE" when the log was open, and
  // mailed when the settings had been read.
  bool Run();

  // The settings of this run, once the configuration file was read; the
  // failure path finds them here.
  const std::optional<RunSettings>& Settings() const { return settings_; }

 private:
  void PlaceAndShow();
  // The fourth mail: the run stopped, and why. It only informs.
  void NotifyFailure(const std::string& message) const;
  // Tells a monitor of the failure, after the mail; a failed hook only warns.
  void RunFailureHook() const;
  // The run's end in figures: the metrics file, when one is set, and the
  // summary line. Only for a run that read its settings.
  void ReportFigures(RunLog& log, const std::string& error);

  const platform::Clock& clock_;
  const platform::Locale& locale_;
  FolderStructureMap folderMap_;
  std::optional<RunSettings> settings_;
  RunFigures figures_;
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
