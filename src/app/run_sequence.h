// The backup run proper: everything between "Configuration file found."
// and the end of the run.
#pragma once

#include <string>

#include "app/run_log.h"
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
};

// Returns when the run is done; raises the error that stopped it.
void RunBackup(RunContext& run);

}  // namespace kvd
