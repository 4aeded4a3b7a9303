/*
 * Checks the record of proven files from its parts up to the file on disk: the cutoff day, the
 * hashes that stand for paths, the fingerprint, sorting, look-up and the round trip through a
 * file. The parts lean on each other: PathHash gives a folder's files the same top 16 bits,
 * SortEntries puts entries in hash order, and the look-ups work on the sorted entries. The random
 * generators have fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "history/record.h"
#include "support/test_support.h"
#include "utils/date_time.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// The result is the earlier of the two days: with a cutoff of today - 7, a proof at today - 10
// gives today - 10, while one at today - 1 leaves today - 7.
TEST(CatchUpCutoff, ReachesBackToTheLastProvenCopyNeverForward) {
  const std::int64_t today = DayNumber({2026, 12, 17});
  const struct {
    std::int64_t cutoff;
    std::optional<std::int64_t> lastProven;
    std::int64_t expected;
  } cases[] = {
      {today - 7, std::nullopt, today - 7},   // first run: the configured cutoff
      {today - 7, today - 1, today - 7},      // proven last night
      {today - 7, today - 7, today - 7},
      {today - 7, today - 10, today - 10},    // ten nights failed or skipped
      {today - 7, today + 300, today - 7},    // a clock that once ran ahead
      {today + 2, today - 1, today - 1},      // a cutoff in the future (negative days)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatchUpCutoff(c.cutoff, c.lastProven), c.expected) << c.cutoff - today;
  }
}

TEST(SeenPaths, FindsExactlyTheEntriesItHolds) {
  // A table of edges, then many random ones against the plain search.
  std::vector<RecordEntry> sorted;
  // Both ends of the hash range, and the first two hashes whose top 16 bits are all ones, so the
  // first and last buckets are both in use.
  for (std::uint64_t h : {0ull, 1ull, 0xFFFF000000000000ull, 0xFFFF000000000001ull, ~0ull}) sorted.push_back({h, 1, 2});
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) sorted.push_back({random(), static_cast<std::uint32_t>(i), i});
  SortEntries(sorted);
  const SeenPaths seen(sorted);
  for (std::uint64_t h : {0ull, 1ull, 0xFFFF000000000000ull, ~0ull}) EXPECT_TRUE(seen.Contains(h)) << h;
  // Close neighbours of held hashes: 2 comes just after 1, and the other two lie one below a held
  // hash.
  for (std::uint64_t h : {2ull, 0xFFFEFFFFFFFFFFFFull, ~0ull - 1}) EXPECT_FALSE(seen.Contains(h)) << h;
  for (int i = 0; i < 100000; ++i) {
    // Even rounds probe a held hash, odd ones a random value that is almost surely absent, so hits
    // and misses are both compared.
    const std::uint64_t probe = (i % 2 == 0) ? sorted[static_cast<std::size_t>(i)].hash : random();
    const RecordEntry* found = seen.Find(probe);
    EXPECT_EQ(found, seen.Find(probe));
    const RecordEntry* plain = FindEntry(sorted, probe);
    // Stops the test on a mismatch, because plain is dereferenced next whenever found is set.
    ASSERT_EQ(found != nullptr, plain != nullptr);
    if (found) {
      // The random entries carry their own number i as holder, so equal holders show that both
      // searches met the same entry.
      EXPECT_EQ(found->holder, plain->holder) << "the entry itself, with what it says";
    }
  }
  EXPECT_FALSE(SeenPaths().Contains(0));
}

TEST(Fingerprint, ChangesWithTheSizeOrTheTime) {
  // The value is kept in 32 bits, so some pairs of size and time must share one. The checks cover
  // fixed neighbours: one byte more, one second less, 365 days less.
  const std::uint32_t base = Fingerprint(1234, 1798675200);
  EXPECT_EQ(base, Fingerprint(1234, 1798675200));
  EXPECT_NE(base, Fingerprint(1235, 1798675200));
  EXPECT_NE(base, Fingerprint(1234, 1798675199));
  EXPECT_NE(base, Fingerprint(1234, 1798675200 - 365 * 86400)) << "dated back a year";
}

TEST(PathHash, TellsPathsApartThatDifferAnywhereAndKeepsAFoldersFilesTogether) {
  const struct {
    std::string folder, name;
  } paths[] = {{"", ""},          {"/", ""},          {"/", "a"},           {"/", "b"},
               {"/data/", "a.txt"}, {"/data/", "a.txu"}, {"/data/", "b.txt"}, {"/data/", "a.txt "},
               {"/data/sub/", "a.txt"}, {"/datA/", "a.txt"}, {"/data/", std::string("\0", 1)},
               {"/data/", std::string(1000, 'x')}, {"/data/", std::string(999, 'x') + "y"},
               {"/data/a", ".txt"}};  // the same line, cut elsewhere
  std::set<std::uint64_t> hashes;
  for (const auto& p : paths) hashes.insert(PathHash(FolderHash(p.folder), p.name));
  // A set drops duplicates, so equal counts mean that no two of the 14 paths share a hash.
  EXPECT_EQ(hashes.size(), std::size(paths));
  // The top 16 bits are the folder's: one look-up bucket a folder.
  EXPECT_EQ(PathHash(FolderHash("/data/"), "a.txt") >> 48, PathHash(FolderHash("/data/"), "zzz") >> 48);
  // The hash depends on the characters alone: a literal and a std::string with the same text must
  // agree.
  EXPECT_EQ(PathHash(FolderHash("/data/"), "a.txt"), PathHash(FolderHash(std::string("/data/")), "a.txt"));
}

TEST(SortEntries, SortsAsAWholeSortWouldFolderRunsAndRandomOnesAlike) {
  std::mt19937_64 random(11);
  std::vector<RecordEntry> entries;
  for (std::uint64_t h : {~0ull, 0ull, 0xFFFF000000000000ull, 1ull, 0x0000FFFFFFFFFFFFull}) entries.push_back({h, 0, 0});
  for (int folder = 0; folder < 300; ++folder) {
    const std::uint64_t f = FolderHash(std::to_string(folder));
    // The 50 files of a folder share their top 16 bits, so the lower bits have to decide their
    // order.
    for (int file = 0; file < 50; ++file) entries.push_back({PathHash(f, std::to_string(random())), 0, file});
  }
  for (int i = 0; i < 20000; ++i) entries.push_back({random(), 0, i});
  std::vector<std::uint64_t> expected;
  for (const RecordEntry& e : entries) expected.push_back(e.hash);
  // std::sort over the bare hashes is the reference. Only hashes are compared, so the order among
  // entries with equal hashes stays open.
  std::sort(expected.begin(), expected.end());
  SortEntries(entries);
  std::vector<std::uint64_t> got;
  for (const RecordEntry& e : entries) got.push_back(e.hash);
  EXPECT_EQ(got, expected);
  std::vector<RecordEntry> none;
  SortEntries(none);
  EXPECT_TRUE(none.empty());
}

TEST(ProvenRecord, RoundTripsAndADamagedOneIsRefusedWithTheReason) {
  test::TempDir dir;
  const std::string path = (dir / "e2e.proven").string();
  std::string damage;
  // An absent file and a damaged one both read as nothing; only the damage text tells them apart.
  EXPECT_FALSE(ReadProvenRecord(path, damage));
  EXPECT_EQ(damage, "") << "no record is no damage";

  const std::int32_t night = static_cast<std::int32_t>(DayNumber({2026, 12, 17}));
  // The entries go in unsorted and with hash 3 twice, so the read below shows that order and
  // uniqueness are made on the way.
  ProvenRecord record{1797465600, night, "/srv/data", "kept 2026.12.17 holds 2026.12.16\n",
                      {{9, 1, night}, {3, 2, night - 1}, {3, 2, night - 1}, {7, 3, kNoHolder}, {~0ull, 4, night}, {0, 5, night}},
                      false};
  WriteProvenRecord(path, record);
  std::optional<ProvenRecord> read = ReadProvenRecord(path, damage);
  ASSERT_TRUE(read) << damage;
  EXPECT_EQ(read->time, record.time);
  EXPECT_EQ(read->day, record.day);
  EXPECT_EQ(read->root, "/srv/data");
  EXPECT_EQ(read->history, record.history);
  std::vector<std::uint64_t> hashes;
  for (const RecordEntry& e : read->entries) hashes.push_back(e.hash);
  EXPECT_EQ(hashes, (std::vector<std::uint64_t>{0, 3, 7, 9, ~0ull})) << "sorted, once each";
  ASSERT_NE(FindEntry(read->entries, 3), nullptr);
  EXPECT_EQ(FindEntry(read->entries, 3)->holder, night - 1);
  EXPECT_EQ(FindEntry(read->entries, 7)->holder, kNoHolder);
  EXPECT_EQ(FindEntry(read->entries, 9)->fingerprint, 1u);
  if (!test::kWindowsBuild) {
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
  }
  // A finished write leaves no ".new" file beside the record.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  const std::string whole = test::ReadFile(path);
  // Each case changes one good copy. Those that replace the first 8 bytes keep the length, and so
  // does the last, which swaps a single byte 12 from the end: its size is right, so only the check
  // can refuse it.
  const struct {
    std::string content;
    const char* reason;
  } damaged[] = {
      {whole.substr(0, whole.size() - 3), "it is cut short or damaged"},
      {whole.substr(0, 10), "it is cut short"},
      {"", "it is cut short"},
      {whole + "x", "it is cut short or damaged"},
      {"NOTKVD__" + whole.substr(8), "it is no record of kvd"},
      {"KVDSEEN1" + whole.substr(8), "it is of an older kvd, which named paths another way"},
      {"KVDSEEN2" + whole.substr(8), "it is cut short or damaged"},
      {whole.substr(0, whole.size() - 12) + std::string("\x01", 1) + whole.substr(whole.size() - 11),
       "its contents do not match its check"},
  };
  for (const auto& d : damaged) {
    test::WriteFile(path, d.content);
    EXPECT_FALSE(ReadProvenRecord(path, damage));
    EXPECT_EQ(damage, d.reason);
  }
}

}  // namespace
}  // namespace kvd
