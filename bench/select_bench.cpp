// Runs the selection exactly as a backup run does (set the root, expand the
// whole tree, write the list file with the cutoff today minus DAYS) so the
// comparison script can time it against GNU find on the same tree. With a
// RECORD it does what a run with the record of the last proven copy does:
// reads it (when there is one), lists the arrivals and changes too, writes
// tonight's index (RECORD.index.txt, then compressed to RECORD.index.gz)
// and the new record as the run does once the copy is proven.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "history/index.h"
#include "history/index_stream.h"
#include "history/record.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "utils/date_time.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: select_bench ROOT DAYS OUT [RECORD]\n");
    return 2;
  }
  std::int32_t days = 0;
  const char* text = argv[2];
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), days);
  if (ec != std::errc() || *end != '\0') {
    std::fprintf(stderr, "select_bench: DAYS must be a 32-bit whole number: %s\n", text);
    return 2;
  }
  try {
    const kvd::platform::LocalTime now = kvd::platform::SystemClock().Now();
    const std::int64_t cutoffDay = kvd::DayNumber({now.year, now.month, now.day}) - days;
    kvd::FolderStructureMap map;
    map.SetRoot(argv[1]);
    map.FullExpand();
    if (argc == 4) {
      const int files = kvd::BuildFileList(map, argv[3], cutoffDay).count;
      std::printf("folders %d files %d\n", map.Count(), files);
      return 0;
    }
    const std::string recordPath = argv[4];
    std::string damage;
    std::optional<kvd::ProvenRecord> record = kvd::ReadProvenRecord(recordPath, damage);
    if (!damage.empty()) throw std::runtime_error(recordPath + ": " + damage);
    std::vector<kvd::RecordEntry> tonight;
    int files = 0;
    const auto night = static_cast<std::int32_t>(kvd::DayNumber({now.year, now.month, now.day}));
    // The last record is held until tonight's is written, as in a run.
    std::optional<kvd::SeenPaths> seen(record ? std::move(record->entries) : std::vector<kvd::RecordEntry>());
    kvd::MakeRoomForTonight(tonight, seen->Size());
    const std::int64_t cutoff = kvd::CatchUpCutoff(cutoffDay, record ? std::optional(record->day) : std::nullopt);
    kvd::IndexStream index(recordPath + ".index.gz", kvd::IndexHead(map.PathName(0), night, "bench.tar.gz"));
    files = kvd::BuildFileList(map, argv[3], cutoff,
                               kvd::ArrivalsTracking{record ? &*seen : nullptr, &tonight, nullptr, false, night,
                                                     [&index](std::string& text) { index.Take(text); }})
                .count;
    index.EndListing();
    index.Write(kvd::IndexTail(static_cast<std::int64_t>(tonight.size()), files, {night}, {}));
    index.Close();
    seen.reset();
    const std::size_t seenTonight = tonight.size();
    kvd::WriteProvenRecord(recordPath, {0, night, map.PathName(0), "", std::move(tonight), false});
    std::printf("folders %d files %d record %zu\n", map.Count(), files, seenTonight);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "select_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
