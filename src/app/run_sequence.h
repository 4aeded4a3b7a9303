// The backup run proper: everything between "Configuration file found."
// and the end of the run.
#pragma once

#include <string>

#include "app/run_log.h"
#include "app/run_names.h"
#include "app/run_summary.h"
#include "app/settings.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "selection/folder_structure_map.h"

namespace kvd {

struct RunContext {
  const RunSettings& settings;
  std::string programFolder;  // ends with the path separator
  RunLog& log;
  FolderStructureMap& folderMap;
  const platform::Clock& clock;
  const platform::Locale& locale;
  RunFigures& figures;  // filled in as the steps go
};

// Returns when the run is done; raises the error that stopped it. The
// archive counts as backed up only when the server confirmed it; every tool
// failure that means otherwise stops the run.
void RunBackup(RunContext& run);

// The hooks' placeholders for a run at this point, in this state.
HookFigures HookFiguresOf(const RunFigures& figures, const char* status);

// Sends one notification to the configured recipients. It only informs: a
// mail that does not go is a warning naming what (the "start notification")
// and why, and changes nothing else.
void NotifyRecipients(const RunSettings& settings, const char* what, const Notification& n,
                      const platform::Clock& clock);

}  // namespace kvd
