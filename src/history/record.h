// The record of the last proven copy: what the next run compares tonight's
// tree with. Per path it keeps a 64-bit hash of the list line (a hash's top
// 16 bits are its folder's, so a folder's files sit side by side), a
// fingerprint of the size and modification time it had, and the night
// whose archive holds that version. Tonight the cutoff reaches back to the
// record's day; a file whose path it did not see is listed whatever its
// dates (copied in with its old dates kept, moved in, unpacked, renamed),
// and so is one whose size or time differs from it, whatever its date.
// The record is written only after a proven copy, so a failed night moves
// nothing forward.
//
// The record file, owner-only, little-endian:
//   "KVDSEEN3"                 8 bytes
//   time of the run            int64, seconds since 1970 (UTC)
//   day of the run             int64, a DayNumber (local date)
//   length of the root, root   uint32, then the walked root's path
//   length, history            uint32, then the history text (history_table.h)
//   count, entries             uint64, then count entries sorted by hash:
//                              hash uint64, fingerprint uint32, holder int32
//   check                      uint64, a hash of every byte before it
// A record of the form before ("KVDSEEN2": the hashes alone) is read for its
// paths; its holders are unknown (kUnknownHolder).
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

// A file's size and modification time in 32 bits: a change of either is a
// change of the file, whatever its date says.
std::uint32_t Fingerprint(std::uint64_t size, std::int64_t modified);

// The holder of a version: the DayNumber of the night whose archive holds
// it, or one of these.
inline constexpr std::int32_t kNoHolder = 0;        // in no archive
inline constexpr std::int32_t kUnknownHolder = -1;  // an older record did not say

struct RecordEntry {
  std::uint64_t hash = 0;
  std::uint32_t fingerprint = 0;
  std::int32_t holder = kNoHolder;
};
static_assert(sizeof(RecordEntry) == 16);

// Sorts entries by hash: by their top 16 bits first, which keeps the runs a
// folder's files make together, then each short run on its own. It needs
// room for a second copy of the entries while it works.
void SortEntries(std::vector<RecordEntry>& entries);

// The entry of hash among entries sorted by hash; null when there is none.
const RecordEntry* FindEntry(std::span<const RecordEntry> sorted, std::uint64_t hash);

// The sorted entries with an index by their top 16 bits, so that a look-up
// on a two-million-file tree touches a few neighbours, not twenty.
class SeenPaths {
 public:
  SeenPaths() = default;
  explicit SeenPaths(std::vector<RecordEntry> sorted);
  const RecordEntry* Find(std::uint64_t hash) const;
  bool Contains(std::uint64_t hash) const { return Find(hash) != nullptr; }
  std::size_t Size() const { return entries_.size(); }
  std::span<const RecordEntry> Entries() const { return entries_; }

 private:
  std::vector<RecordEntry> entries_;
  std::vector<std::uint32_t> starts_;  // 65537 bucket starts, or none
};

// Makes room in the empty tonight for the entries of a tree that had
// seenBefore paths and grew a little since, so that the listing never
// copies them as they come, on large pages where the system has them.
void MakeRoomForTonight(std::vector<RecordEntry>& tonight, std::size_t seenBefore);

// The cutoff of a run: the earlier of the configured one and the day of
// the last proven copy (DayNumbers); without a record the configured one.
std::int64_t CatchUpCutoff(std::int64_t cutoffDay, std::optional<std::int64_t> lastProvenDay);

struct ProvenRecord {
  std::int64_t time = 0;  // seconds since 1970
  std::int64_t day = 0;   // DayNumber
  std::string root;
  std::string history;    // the history table's text
  std::vector<RecordEntry> entries;  // sorted by hash
  bool older = false;     // read from the form before: holders unknown
};

// Reads the record at path. Nothing when there is none; when it exists but
// cannot be used, nothing and damage says why ("it is cut short", ...).
std::optional<ProvenRecord> ReadProvenRecord(const std::string& path, std::string& damage);

// Writes the record (entries sorted and one per hash here) owner-only
// beside path and puts it in place in one step, so a reader finds the old
// record or the new one. Raises InOutError.
void WriteProvenRecord(const std::string& path, ProvenRecord record);

}  // namespace kvd
