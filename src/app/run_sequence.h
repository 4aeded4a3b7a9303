// The backup run proper: everything between "Configuration file found."
// and the end of the run.
#pragma once

#include <string>

#include "app/run_log.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/profile.h"
#include "selection/shell_tree_view.h"

namespace kvd {

struct RunContext {
  const platform::ProfileReader& profile;
  std::string programFolder;  // ends with the path separator
  RunLog& log;
  TShellTreeView& folderMapper;
  const platform::Clock& clock;
  const platform::Locale& locale;
};

// Returns when the run is done; raises the error that stopped it.
void RunBackup(RunContext& run);

}  // namespace kvd
