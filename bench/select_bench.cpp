// Runs the selection exactly as a backup run does (set the root, expand the
// whole tree, write the list file with the cutoff today minus DAYS) so the
// comparison script can time it against GNU find on the same tree.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/clock.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "utils/date_time.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: select_bench ROOT DAYS OUT\n");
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
    const int files = kvd::BuildFileList(map, argv[3], cutoffDay).count;
    std::printf("folders %d files %d\n", map.Count(), files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "select_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
