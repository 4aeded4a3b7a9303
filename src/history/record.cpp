/*
 * Keeps a set of paths as sorted 64-bit hashes and stores it in a file with a check at its end.
 * FolderHash and PathHash make the keys; the top 16 bits come from the folder, and SortEntries and
 * SeenPaths use them as bucket numbers. WriteProvenRecord sorts, drops repeated hashes and
 * replaces the file by a rename. ReadProvenRecord returns a record only after its lengths, check
 * and order have held. The hashes are stored, so a change to the hash functions makes existing
 * records useless.
 */
#include "history/record.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "utils/errors.h"

namespace kvd {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
constexpr char kMagic[8] = {'K', 'V', 'D', 'S', 'E', 'E', 'N', '3'};
// The form before: the same hashes, without fingerprints and holders.
constexpr char kHashesOnlyMagic[8] = {'K', 'V', 'D', 'S', 'E', 'E', 'N', '2'};
// The first form hashed whole paths; its hashes mean nothing to this one.
constexpr char kOlderMagic[8] = {'K', 'V', 'D', 'S', 'E', 'E', 'N', '1'};
// Enters both the path hashes and the file's check, so records written with another value would no
// longer match.
constexpr std::uint64_t kSeed = 0x243F6A8885A308D3ull;
// The low 48 bits of a path's hash come from its name, the 16 above them from its folder.
constexpr std::uint64_t kNameBits = 0x0000FFFFFFFFFFFFull;
// Far beyond any tree (a hundred million files); a larger count is damage.
constexpr std::uint64_t kMostEntries = 100'000'000;
constexpr std::uint32_t kLongestRoot = 64 * 1024;
constexpr std::uint32_t kLongestHistory = 16 * 1024 * 1024;

// Each step can be undone (a shifted xor, a multiplication by an odd number), so different inputs
// keep different results.
std::uint64_t Avalanche(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// Eight bytes a step: the listing hashes every path of the tree.
std::uint64_t WordsHash(const char* data, std::size_t size, std::uint64_t h) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // The last 0 to 7 bytes are padded with zeros: 11 bytes make one full step and a tail of 3. The
  // length mixed in below tells a short tail from one that really ends in zeros. Only its low 8
  // bits survive the shift, and the path hashes therefore put the full length into their starting
  // value.
  std::uint64_t tail = 0;
  // An empty span may come with a null pointer, which memcpy must never see.
  if (size > i) std::memcpy(&tail, data + i, size - i);
  return (h ^ tail ^ (static_cast<std::uint64_t>(size) << 56)) * kMul;
}

void PutRaw(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}

// The header's hash is the starting value for the body's, so one number covers both. Reader and
// writer must build the header from the same bytes in the same order.
std::uint64_t Check(const std::string& header, const void* body, std::size_t bodySize) {
  const std::uint64_t h = WordsHash(header.data(), header.size(), kSeed);
  return Avalanche(WordsHash(static_cast<const char*>(body), bodySize, h));
}

bool ByHash(const RecordEntry& a, const RecordEntry& b) { return a.hash < b.hash; }

}  // namespace

std::uint64_t FolderHash(std::string_view folder) {
  return Avalanche(WordsHash(folder.data(), folder.size(), kSeed ^ (folder.size() * kMul)));
}

std::uint64_t PathHash(std::uint64_t folderHash, std::string_view name) {
  // Starting from the folder's hash makes equal names in different folders differ in the low bits
  // as well.
  const std::uint64_t nameHash = Avalanche(WordsHash(name.data(), name.size(), folderHash ^ (name.size() * kMul)));
  // A folder hash beginning 0x1234 gives every name in that folder a hash beginning 0x1234, so
  // they share a bucket.
  return (folderHash & ~kNameBits) | (nameHash & kNameBits);
}

std::uint32_t Fingerprint(std::uint64_t size, std::int64_t modified) {
  // Only 32 bits are kept: different fingerprints prove that size or time changed, equal ones do
  // not strictly prove that neither did.
  return static_cast<std::uint32_t>(Avalanche(size * kMul ^ static_cast<std::uint64_t>(modified)) >> 32);
}

void SortEntries(std::vector<RecordEntry>& entries) {
  // One counting pass by the top 16 bits: the runs of one folder move
  // together, so the scatter stays in the cache where a whole sort would not.
  std::vector<std::uint32_t> next(65537, 0);
  // Each count goes one slot too high, so that after the running sum next[b] is the first place of
  // bucket b. Counts of 2, 0 and 3 give starts of 0, 2, 2 and 5.
  for (const RecordEntry& e : entries) ++next[(e.hash >> 48) + 1];
  for (std::size_t b = 1; b < next.size(); ++b) next[b] += next[b - 1];
  // The scatter moves next forward, so the starts are kept aside to find each bucket again for its
  // own sort.
  const std::vector<std::uint32_t> starts = next;
  // Left uninitialised: every slot is written by the scatter.
  const std::unique_ptr<RecordEntry[]> sorted(new RecordEntry[entries.size()]);
  platform::PreferLargePages(sorted.get(), entries.size() * sizeof(RecordEntry));
  for (const RecordEntry& e : entries) sorted[next[e.hash >> 48]++] = e;
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    std::sort(sorted.get() + starts[b], sorted.get() + starts[b + 1], ByHash);
  }
  // Copying back, rather than swapping, leaves the caller's vector with its own memory and
  // reserved room.
  std::copy(sorted.get(), sorted.get() + entries.size(), entries.begin());
}

const RecordEntry* FindEntry(std::span<const RecordEntry> sorted, std::uint64_t hash) {
  // Needs entries sorted by hash; ByHash ignores the other two fields, so zeros do for them.
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), RecordEntry{hash, 0, 0}, ByHash);
  return at != sorted.end() && at->hash == hash ? &*at : nullptr;
}

SeenPaths::SeenPaths(std::vector<RecordEntry> sorted) : entries_(std::move(sorted)) {
  // Leaves starts_ empty too, which is why Find tests entries_ before it looks up a bucket.
  if (entries_.empty()) return;
  starts_.assign(65537, 0);
  std::size_t at = 0;
  // One pass over the entries, as at never goes back. starts_[b] is the first entry whose top bits
  // are b or more: top bits 0, 0 and 3 give 0, 2, 2, 2, 3. The extra slot 65536 holds the total,
  // so every bucket has an end.
  for (std::uint32_t bucket = 0; bucket <= 65536; ++bucket) {
    while (at < entries_.size() && (entries_[at].hash >> 48) < bucket) ++at;
    starts_[bucket] = static_cast<std::uint32_t>(at);
  }
}

const RecordEntry* SeenPaths::Find(std::uint64_t hash) const {
  if (entries_.empty()) return nullptr;
  const std::size_t bucket = static_cast<std::size_t>(hash >> 48);
  // Without a branch on the comparison: a folder's bucket is in the cache,
  // and what a search then costs is the guesses it gets wrong.
  const RecordEntry* at = entries_.data() + starts_[bucket];
  std::size_t count = starts_[bucket + 1] - starts_[bucket];
  if (count == 0) return nullptr;
  // If the hash is present, it stays within the count entries from at. A bucket of 5 shrinks to 3,
  // 2 and 1, and the last entry is compared once after the loop.
  while (count > 1) {
    const std::size_t half = count / 2;
    at = at[half].hash <= hash ? at + half : at;
    count -= half;
  }
  return at->hash == hash ? at : nullptr;
}

void MakeRoomForTonight(std::vector<RecordEntry>& tonight, std::size_t seenBefore) {
  // Room for a sixteenth more than before and 1024 besides: 1,600,000 entries reserve 1,701,024.
  // Growing past that moves the vector to other memory, which the call below has not covered.
  tonight.reserve(seenBefore + seenBefore / 16 + 1024);
  platform::PreferLargePages(tonight.data(), tonight.capacity() * sizeof(RecordEntry));
}

std::int64_t CatchUpCutoff(std::int64_t cutoffDay, std::optional<std::int64_t> lastProvenDay) {
  // The earlier day wins: a cutoff of 100 with a last proven day of 97 gives 97, with 103 it stays
  // 100.
  return lastProvenDay ? std::min(cutoffDay, *lastProvenDay) : cutoffDay;
}

namespace {

// Reads exactly size bytes; false with why when it cannot.
bool ReadExactly(platform::InputFile& file, void* data, std::size_t size, std::string& why) {
  std::size_t got = 0;
  const platform::ErrorCode code = file.Read(static_cast<char*>(data), size, got);
  if (platform::Failed(code)) {
    why = "it cannot be read (" + InOutError::MessageFor(code) + ")";
    return false;
  }
  if (got != size) {
    why = "it is cut short";
    return false;
  }
  return true;
}

}  // namespace

std::optional<ProvenRecord> ReadProvenRecord(const std::string& path, std::string& damage) {
  damage.clear();
  // No file gives nothing and leaves damage empty; that is how a caller tells a missing record
  // from an unreadable one.
  if (!platform::EntryExists(path)) return std::nullopt;
  platform::InputFile file;
  ProvenRecord record;
  auto fail = [&damage](std::string why) {
    damage = std::move(why);
    return std::nullopt;
  };
  if (const platform::ErrorCode code = file.Open(path); platform::Failed(code)) {
    return fail("it cannot be read (" + InOutError::MessageFor(code) + ")");
  }
  std::string why;
  // The fixed part is 28 bytes: the form's mark at 0, the time at 8, the day at 16 and the root's
  // length at 24.
  std::string header(8 + 8 + 8 + 4, '\0');
  if (!ReadExactly(file, header.data(), header.size(), why)) return fail(why);
  if (std::memcmp(header.data(), kOlderMagic, 8) == 0) return fail("it is of an older kvd, which named paths another way");
  record.older = std::memcmp(header.data(), kHashesOnlyMagic, 8) == 0;
  if (!record.older && std::memcmp(header.data(), kMagic, 8) != 0) return fail("it is no record of kvd");
  std::uint32_t rootLength = 0;
  std::memcpy(&record.time, header.data() + 8, 8);
  std::memcpy(&record.day, header.data() + 16, 8);
  std::memcpy(&rootLength, header.data() + 24, 4);
  // Tested before the resize, so a damaged length cannot ask for gigabytes.
  if (rootLength > kLongestRoot) return fail("it is damaged");
  record.root.resize(rootLength);
  if (!ReadExactly(file, record.root.data(), rootLength, why)) return fail(why);
  // header gathers everything that precedes the entries, because the check covers it and the size
  // test below uses its length.
  PutRaw(header, record.root.data(), rootLength);
  if (!record.older) {
    std::uint32_t historyLength = 0;
    if (!ReadExactly(file, &historyLength, 4, why)) return fail(why);
    if (historyLength > kLongestHistory) return fail("it is damaged");
    PutRaw(header, &historyLength, 4);
    record.history.resize(historyLength);
    if (!ReadExactly(file, record.history.data(), historyLength, why)) return fail(why);
    PutRaw(header, record.history.data(), historyLength);
  }
  std::uint64_t count = 0;
  if (!ReadExactly(file, &count, 8, why)) return fail(why);
  PutRaw(header, &count, 8);
  const std::uint64_t entrySize = record.older ? 8 : sizeof(RecordEntry);
  // The limit on count comes first and keeps the multiplication from overflowing. In the
  // hashes-only form, a 9-byte root and 2 hashes need 28 + 9 + 8 bytes of header, 16 of hashes and
  // 8 of check, 69 in all. Nothing is allocated for the entries until the size fits.
  if (count > kMostEntries ||
      platform::EntrySize(path).value_or(-1) != static_cast<std::int64_t>(header.size() + count * entrySize + 8)) {
    return fail("it is cut short or damaged");
  }
  record.entries.reserve(count);
  platform::PreferLargePages(record.entries.data(), count * sizeof(RecordEntry));
  std::uint64_t check = 0;
  if (record.older) {
    std::vector<std::uint64_t> hashes(count);
    if (!ReadExactly(file, hashes.data(), count * 8, why) || !ReadExactly(file, &check, 8, why)) return fail(why);
    if (check != Check(header, hashes.data(), count * 8) || !std::is_sorted(hashes.begin(), hashes.end())) {
      return fail("its contents do not match its check");
    }
    // This form holds hashes alone, so the other fields get 0 and kUnknownHolder.
    for (const std::uint64_t h : hashes) record.entries.push_back({h, 0, kUnknownHolder});
    return record;
  }
  record.entries.resize(count);
  // Entries are read as they lie in memory, so the layout of RecordEntry and the byte order are
  // part of the file's form.
  if (!ReadExactly(file, record.entries.data(), count * sizeof(RecordEntry), why) ||
      !ReadExactly(file, &check, 8, why)) {
    return fail(why);
  }
  // The order is tested besides the check, because FindEntry and SeenPaths would miss entries in
  // an unsorted list.
  if (check != Check(header, record.entries.data(), count * sizeof(RecordEntry)) ||
      !std::is_sorted(record.entries.begin(), record.entries.end(), ByHash)) {
    return fail("its contents do not match its check");
  }
  return record;
}

void WriteProvenRecord(const std::string& path, ProvenRecord record) {
  if (!std::is_sorted(record.entries.begin(), record.entries.end(), ByHash)) SortEntries(record.entries);
  // Works only on sorted entries, where equal hashes are neighbours; the first of them stays. It
  // must come before count and the check are taken.
  record.entries.erase(std::unique(record.entries.begin(), record.entries.end(),
                                   [](const RecordEntry& a, const RecordEntry& b) { return a.hash == b.hash; }),
                       record.entries.end());
  std::string header(kMagic, 8);
  const auto rootLength = static_cast<std::uint32_t>(record.root.size());
  const auto historyLength = static_cast<std::uint32_t>(record.history.size());
  const std::uint64_t count = record.entries.size();
  PutRaw(header, &record.time, 8);
  PutRaw(header, &record.day, 8);
  PutRaw(header, &rootLength, 4);
  header += record.root;
  PutRaw(header, &historyLength, 4);
  header += record.history;
  PutRaw(header, &count, 8);
  const std::size_t bodySize = record.entries.size() * sizeof(RecordEntry);
  const std::uint64_t check = Check(header, record.entries.data(), bodySize);

  // The record is written under another name and renamed at the end, so a failed write leaves the
  // one at path as it was.
  const std::string next = path + ".new";
  platform::RemoveFile(next);
  platform::OutputFile out;
  platform::ErrorCode code = out.Open(next, platform::OpenMode::kCreateOwnerOnly);
  if (!platform::Failed(code)) code = out.Write(header.data(), header.size());
  if (!platform::Failed(code)) code = out.Write(reinterpret_cast<const char*>(record.entries.data()), bodySize);
  if (!platform::Failed(code)) code = out.Write(reinterpret_cast<const char*>(&check), 8);
  // The file is closed even after a failed write, but the close's own error counts only if none
  // came before it.
  const platform::ErrorCode closed = out.IsOpen() ? out.Close() : platform::ErrorCode::kNone;
  if (!platform::Failed(code)) code = closed;
  if (!platform::Failed(code)) code = platform::RenameOver(next, path);
  if (platform::Failed(code)) {
    platform::RemoveFile(next);
    throw InOutError::AboutFile(code, path);
  }
}

}  // namespace kvd
