// The list file: every file of every mapped folder whose local last-write
// date is on or after the cutoff day, one full path per line, folders in map
// order and names in the order the system lists them. A file that vanished
// or whose name a line cannot hold is left out with a warning; it never
// stops the backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/carry_plan.h"
#include "history/record.h"
#include "selection/folder_structure_map.h"

namespace kvd {

// The list file is written in blocks this large.
inline constexpr std::size_t kListFileBufferSize = 256 * 1024;

// Decides whether a file's local last-write date (the offset of the file's
// own date applied) falls on or after the cutoff day. Any time is accepted:
// long before 1980 is simply old, far in the future simply new.
class AgeTest {
 public:
  explicit AgeTest(std::int64_t cutoffDay);
  bool Passes(std::int64_t lastWriteUnix) const;

 private:
  std::int64_t cutoffDay_;
  // Outside [sureOld_, sureNew_) no zone offset can move the date across
  // the cutoff, so most files need no local-time conversion.
  std::int64_t sureOld_;
  std::int64_t sureNew_;
};

// How the listing shares the work: with more than one worker, chunks of
// consecutive folders are listed side by side and written in map order.
struct ListingOptions {
  int workers = 1;
  int chunkFolders = 64;               // folders per chunk
  int slots = 8;                       // chunks held in memory at most
  std::size_t chunkBytes = 1 << 20;    // a chunk past this goes out as it grows
};

// Two workers where the machine has two cores.
ListingOptions DefaultListingOptions();

// What the listing has of the last proven copy, and what it keeps of
// tonight for the next record and the index.
struct ArrivalsTracking {
  // The record then: a file whose path is not in it, or whose size or
  // time differ from it, is listed whatever its dates; so is one whose
  // holder leaves tonight (carry). Null: no record, the age alone decides
  // (or wholeTree).
  const SeenPaths* seen = nullptr;
  // Receives the entry of every file of tonight's tree that the list could
  // hold (excluded, hidden and system files are none), in no order, its
  // holder tonight's night where it is listed.
  std::vector<RecordEntry>* tonight = nullptr;
  // The nights whose archives leave once tonight's copy is proven; null:
  // none.
  const CarryPlan* carry = nullptr;
  // Every file is listed when there is no record, and every file the
  // record holds in no archive.
  bool wholeTree = false;
  std::int32_t night = 0;  // tonight, as a holder
  // Takes tonight's index lines (history/index.h) in map order, a block at
  // a time (it may take the text and leave it empty), after the list file
  // is made; null: no index.
  std::function<void(std::string& text)> index;
};

// What a list holds: its lines and the total size of the files they name.
struct ListedFiles {
  int count = 0;
  std::uint64_t bytes = 0;
};

// Deletes and rewrites the list file at listPath, readable by its owner
// only (through TextFile, raising
// InOutError when it cannot be created, written or closed) and returns the
// number of lines written and the size of their files. cutoffDay is a
// DayNumber. The map's exclusions leave files out too. A folder that cannot be
// read to its end is a warning; a terminate request raises RunTerminated
// between folders.
ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay);
// The same with the work shared as given; the file's bytes do not depend
// on the options.
ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay, const ListingOptions& options);
// The same with the arrivals since the last proven copy.
ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay, const ArrivalsTracking& arrivals,
                          const ListingOptions& options = DefaultListingOptions());

}  // namespace kvd
