#include "app/run_sequence.h"

#include "app/run_names.h"
#include "app/settings.h"

namespace kvd {

void RunBackup(RunContext& run) {
  const CalendarDate runDate = RunDate(run.clock.Now());
  const RunSettings settings = ReadRunSettings(run.profile);
  const std::int64_t cutoffDay = CutoffDay(runDate, settings.Days);
  const std::string listFileName = ListFileName(runDate, settings.BackupName);
  const std::string archiveName = ArchiveName(runDate, settings.BackupName);
  (void)cutoffDay;
  (void)listFileName;
  (void)archiveName;
}

}  // namespace kvd
