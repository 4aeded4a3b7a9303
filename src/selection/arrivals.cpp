/*
 * Hashes paths into 64-bit values, keeps a run's set of them in a checked file, and answers
 * whether a later path is among them. A folder is hashed once with FolderHash, and PathHash
 * combines that result with each name. WriteProvenRecord sorts the collected hashes and stores
 * them, ReadProvenRecord verifies and loads them, and SeenPaths indexes them for look-ups.
 * Sorting, index and search all rely on the same layout: the top 16 bits are the folder's bucket,
 * and the hashes ascend.
 */
#include "selection/arrivals.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// The stored hashes and the check both depend on kMul, kSeed and the mixing steps below. Changing
// any of them calls for a new kMagic, or existing records fail their check.
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
constexpr char kMagic[8] = {'K', 'V', 'D', 'S', 'E', 'E', 'N', '2'};
// The first form hashed whole paths; its hashes mean nothing to this one.
constexpr char kOlderMagic[8] = {'K', 'V', 'D', 'S', 'E', 'E', 'N', '1'};
constexpr std::uint64_t kSeed = 0x243F6A8885A308D3ull;
constexpr std::uint64_t kNameBits = 0x0000FFFFFFFFFFFFull;
// Far beyond any tree (a hundred million files); a larger count is damage.
constexpr std::uint64_t kMostHashes = 100'000'000;
constexpr std::uint32_t kLongestRoot = 64 * 1024;

// Each step can be undone, so two different inputs never mix to the same value. The mixing spreads
// the input into the top 16 bits, which serve as the bucket number.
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
  std::uint64_t tail = 0;
  // An empty span may come with a null pointer, which memcpy must never see.
  if (size > i) std::memcpy(&tail, data + i, size - i);
  // The tail is padded with zeros, so the size goes into the top byte to tell "ab" from "ab"
  // followed by a zero byte.
  return (h ^ tail ^ (static_cast<std::uint64_t>(size) << 56)) * kMul;
}

void PutRaw(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}

// The header's hash seeds the hash of the list, so one value covers both and depends on their
// order.
std::uint64_t Check(const std::string& header, const std::vector<std::uint64_t>& hashes) {
  const std::uint64_t h = WordsHash(header.data(), header.size(), kSeed);
  return Avalanche(WordsHash(reinterpret_cast<const char*>(hashes.data()), hashes.size() * 8, h));
}

}  // namespace

std::uint64_t FolderHash(std::string_view folder) {
  return Avalanche(WordsHash(folder.data(), folder.size(), kSeed ^ (folder.size() * kMul)));
}

std::uint64_t PathHash(std::uint64_t folderHash, std::string_view name) {
  const std::uint64_t nameHash = Avalanche(WordsHash(name.data(), name.size(), folderHash ^ (name.size() * kMul)));
  // With a folder hash starting 0xABCD, every name in that folder gets a hash starting 0xABCD.
  return (folderHash & ~kNameBits) | (nameHash & kNameBits);
}

void SortHashes(std::vector<std::uint64_t>& hashes) {
  // One counting pass by the top 16 bits: the runs of one folder move
  // together, so the scatter stays in the cache where a whole sort would not.
  std::vector<std::uint32_t> next(65537, 0);
  // Counting one slot further on makes the running sums bucket starts: top bits 2, 0, 2 give next
  // = 0, 1, 1, 3, so bucket 2 fills slots 1 and 2.
  for (const std::uint64_t h : hashes) ++next[(h >> 48) + 1];
  for (std::size_t b = 1; b < next.size(); ++b) next[b] += next[b - 1];
  // Copied before the scatter, which moves each entry of next on to the end of its bucket.
  const std::vector<std::uint32_t> starts = next;
  // Left uninitialised: every slot is written by the scatter.
  const std::unique_ptr<std::uint64_t[]> sorted(new std::uint64_t[hashes.size()]);
  platform::PreferLargePages(sorted.get(), hashes.size() * 8);
  for (const std::uint64_t h : hashes) sorted[next[h >> 48]++] = h;
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    std::sort(sorted.get() + starts[b], sorted.get() + starts[b + 1]);
  }
  std::copy(sorted.get(), sorted.get() + hashes.size(), hashes.begin());
}

bool SeenBefore(std::span<const std::uint64_t> sorted, std::uint64_t hash) {
  return std::binary_search(sorted.begin(), sorted.end(), hash);
}

SeenPaths::SeenPaths(std::vector<std::uint64_t> sorted) : hashes_(std::move(sorted)) {
  if (hashes_.empty()) return;
  // Bucket b spans starts_[b] to starts_[b + 1]; the extra last entry closes bucket 65535, so
  // Contains needs no special case for it.
  starts_.assign(65537, 0);
  std::size_t at = 0;
  for (std::uint32_t bucket = 0; bucket <= 65536; ++bucket) {
    while (at < hashes_.size() && (hashes_[at] >> 48) < bucket) ++at;
    starts_[bucket] = static_cast<std::uint32_t>(at);
  }
}

bool SeenPaths::Contains(std::uint64_t hash) const {
  if (hashes_.empty()) return false;
  const std::size_t bucket = static_cast<std::size_t>(hash >> 48);
  // Without a branch on the comparison: a folder's bucket is in the cache,
  // and what a search then costs is the guesses it gets wrong.
  const std::uint64_t* at = hashes_.data() + starts_[bucket];
  std::size_t count = starts_[bucket + 1] - starts_[bucket];
  if (count == 0) return false;
  // Keeps the last hash not above the sought one inside the span, if there is one. Taking off only
  // the rounded-down half leaves 5, 3, 2, then 1 candidate.
  while (count > 1) {
    const std::size_t half = count / 2;
    at = at[half] <= hash ? at + half : at;
    count -= half;
  }
  return *at == hash;
}

void MakeRoomForTonight(std::vector<std::uint64_t>& tonight, std::size_t seenBefore) {
  // For 1600 earlier paths this reserves 1600 + 100 + 1024 = 2724 places.
  tonight.reserve(seenBefore + seenBefore / 16 + 1024);
  platform::PreferLargePages(tonight.data(), tonight.capacity() * 8);
}

// With a cutoff of day 100, a last proven day of 97 gives 97, while 103 leaves it at 100.
std::int64_t CatchUpCutoff(std::int64_t cutoffDay, std::optional<std::int64_t> lastProvenDay) {
  return lastProvenDay ? std::min(cutoffDay, *lastProvenDay) : cutoffDay;
}

std::optional<ProvenRecord> ReadProvenRecord(const std::string& path, std::string& damage) {
  damage.clear();
  if (!platform::EntryExists(path)) return std::nullopt;
  platform::InputFile file;
  ProvenRecord record;
  // Sets the reason and returns nothing; an empty damage with no record therefore means that no
  // file exists.
  auto fail = [&damage](std::string why) {
    damage = std::move(why);
    return std::nullopt;
  };
  std::string header(8 + 8 + 8 + 4, '\0');
  std::size_t got = 0;
  platform::ErrorCode code = file.Open(path);
  if (!platform::Failed(code)) code = file.Read(header.data(), header.size(), got);
  if (platform::Failed(code)) return fail("it cannot be read (" + InOutError::MessageFor(code) + ")");
  if (got < header.size()) return fail("it is cut short");
  if (std::memcmp(header.data(), kOlderMagic, 8) == 0) return fail("it is of an older kvd, which named paths another way");
  if (std::memcmp(header.data(), kMagic, 8) != 0) return fail("it is no record of kvd");
  std::uint32_t rootLength = 0;
  std::memcpy(&record.time, header.data() + 8, 8);
  std::memcpy(&record.day, header.data() + 16, 8);
  std::memcpy(&rootLength, header.data() + 24, 4);
  // Tested before the resize, so a damaged length cannot ask for a huge buffer.
  if (rootLength > kLongestRoot) return fail("it is damaged");
  record.root.resize(rootLength);
  std::uint64_t count = 0;
  code = file.Read(record.root.data(), rootLength, got);
  if (!platform::Failed(code) && got == rootLength) {
    // The header grows back to the exact bytes that were written, since Check must run over the
    // same ones.
    PutRaw(header, record.root.data(), rootLength);
    code = file.Read(&count, 8, got);
  }
  if (platform::Failed(code)) return fail("it cannot be read (" + InOutError::MessageFor(code) + ")");
  if (got != 8) return fail("it is cut short");
  PutRaw(header, &count, 8);
  // A 10-byte root and 3 hashes make 28 + 10 + 8 bytes of header, 24 of hashes and 8 of check: 78
  // in all. The file must match exactly, so trailing bytes are refused too.
  const std::uint64_t expectedSize = header.size() + count * 8 + 8;
  if (count > kMostHashes || platform::EntrySize(path).value_or(-1) != static_cast<std::int64_t>(expectedSize)) {
    return fail("it is cut short or damaged");
  }
  // Reserved first, so the large-page request comes before resize fills the memory.
  record.hashes.reserve(count);
  platform::PreferLargePages(record.hashes.data(), count * 8);
  record.hashes.resize(count);
  std::uint64_t check = 0;
  code = file.Read(record.hashes.data(), count * 8, got);
  if (!platform::Failed(code) && got == count * 8) code = file.Read(&check, 8, got);
  if (platform::Failed(code)) return fail("it cannot be read (" + InOutError::MessageFor(code) + ")");
  if (got != 8) return fail("it is cut short");
  // The order is tested as well, because the look-ups give wrong answers on an unsorted list.
  if (check != Check(header, record.hashes) || !std::is_sorted(record.hashes.begin(), record.hashes.end())) {
    return fail("its contents do not match its check");
  }
  return record;
}

void WriteProvenRecord(const std::string& path, ProvenRecord record) {
  SortHashes(record.hashes);
  // unique drops only neighbouring duplicates, so it has to follow the sort; count and check are
  // taken after it.
  record.hashes.erase(std::unique(record.hashes.begin(), record.hashes.end()), record.hashes.end());
  std::string header(kMagic, 8);
  const auto rootLength = static_cast<std::uint32_t>(record.root.size());
  const std::uint64_t count = record.hashes.size();
  PutRaw(header, &record.time, 8);
  PutRaw(header, &record.day, 8);
  PutRaw(header, &rootLength, 4);
  header += record.root;
  PutRaw(header, &count, 8);
  const std::uint64_t check = Check(header, record.hashes);

  // Written beside the target, so the old record stays untouched until the rename.
  const std::string next = path + ".new";
  platform::RemoveFile(next);
  platform::OutputFile out;
  platform::ErrorCode code = out.Open(next, platform::OpenMode::kCreateOwnerOnly);
  if (!platform::Failed(code)) code = out.Write(header.data(), header.size());
  if (!platform::Failed(code)) {
    code = out.Write(reinterpret_cast<const char*>(record.hashes.data()), record.hashes.size() * 8);
  }
  if (!platform::Failed(code)) code = out.Write(reinterpret_cast<const char*>(&check), 8);
  // Closed even after a failed write, but the first error is the one reported. A failing close
  // also prevents the rename.
  const platform::ErrorCode closed = out.IsOpen() ? out.Close() : platform::ErrorCode::kNone;
  if (!platform::Failed(code)) code = closed;
  if (!platform::Failed(code)) code = platform::RenameOver(next, path);
  if (platform::Failed(code)) {
    platform::RemoveFile(next);
    throw InOutError::AboutFile(code, path);
  }
}

}  // namespace kvd
