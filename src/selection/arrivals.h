// Nothing missed between proven copies. The record of the last run whose
// copy was proven on the server keeps its date and the paths it saw (as
// sorted 64-bit hashes of the list lines, 16 bytes a file less than a
// name; a hash's top 16 bits are its folder's, so a folder's files sit
// side by side); tonight the cutoff reaches back to that day, and a file whose path
// it did not see is listed whatever its dates (copied in with its old
// dates kept, moved in, unpacked, renamed). The record is written only
// after a proven copy, so a failed night moves nothing forward.
//
// The record file, owner-only, little-endian:
//   "KVDSEEN2"                 8 bytes
//   time of the run            int64, seconds since 1970 (UTC)
//   day of the run             int64, a DayNumber (local date)
//   length of the root, root   uint32, then the walked root's path
//   count, hashes              uint64, then count sorted uint64
//   check                      uint64, PathHash of all bytes before it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

// The hash of a path as the list writes it, in two steps: once for the
// folder (as the list writes it, with its closing separator), then for
// each name in it. The folder alone decides the top 16 bits, so a folder's
// files sit side by side in the sorted record and its look-ups touch one
// short stretch of memory, not a random place each; the name and the
// folder's whole hash decide the other 48.
std::uint64_t FolderHash(std::string_view folder);
std::uint64_t PathHash(std::uint64_t folderHash, std::string_view name);

// Sorts hashes ascending: by their top 16 bits first, which keeps the runs
// a folder's files make together, then each short run on its own.
void SortHashes(std::vector<std::uint64_t>& hashes);

// Whether hash is among sorted (ascending) hashes.
bool SeenBefore(std::span<const std::uint64_t> sorted, std::uint64_t hash);

// The sorted hashes with an index by their top 16 bits, so that a look-up
// on a two-million-file tree touches a few neighbours, not twenty.
class SeenPaths {
 public:
  SeenPaths() = default;
  explicit SeenPaths(std::vector<std::uint64_t> sorted);
  bool Contains(std::uint64_t hash) const;
  std::size_t Size() const { return hashes_.size(); }

 private:
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> starts_;  // 65537 bucket starts, or none
};

// Makes room in the empty tonight for the hashes of a tree that had
// seenBefore paths and grew a little since, so that the listing never
// copies them as they come, on large pages where the system has them.
void MakeRoomForTonight(std::vector<std::uint64_t>& tonight, std::size_t seenBefore);

// The cutoff of a run: the earlier of the configured one and the day of
// the last proven copy (DayNumbers); without a record the configured one.
std::int64_t CatchUpCutoff(std::int64_t cutoffDay, std::optional<std::int64_t> lastProvenDay);

struct ProvenRecord {
  std::int64_t time = 0;  // seconds since 1970
  std::int64_t day = 0;   // DayNumber
  std::string root;
  std::vector<std::uint64_t> hashes;  // sorted
};

// Reads the record at path. Nothing when there is none; when it exists but
// cannot be used, nothing and damage says why ("it is cut short", ...).
std::optional<ProvenRecord> ReadProvenRecord(const std::string& path, std::string& damage);

// Writes the record (hashes sorted and unique here) owner-only beside path
// and puts it in place in one step, so a reader finds the old record or
// the new one. Raises InOutError.
void WriteProvenRecord(const std::string& path, ProvenRecord record);

}  // namespace kvd
