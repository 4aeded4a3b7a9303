/*
 * Checks which remaining archive holds a given version of a file. The lookup is built with the
 * nights whose archives remain and is then fed index entries night by night; HolderOf answers for
 * an entry as asked from one night. A version is the same when path, size and modification time
 * agree, and 0 means that no remaining archive is known to have it.
 */
#include "history/version_lookup.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

IndexEntry Entry(std::int32_t holder, std::uint64_t size, std::int64_t modified, const std::string& path) {
  return {holder, size, modified, path};
}

// Nights 10, 11 and 12 kept; night 10's archive was removed after a.txt
// and b.txt were carried into night 12's archive, c.txt changed on night
// 11 and its old version left with night 10's archive.
class VersionLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lookup.Add(10, Entry(10, 5, 100, "a.txt"));
    lookup.Add(10, Entry(10, 6, 100, "b.txt"));
    lookup.Add(10, Entry(10, 7, 100, "c.txt"));
    lookup.Add(11, Entry(10, 5, 100, "a.txt"));
    lookup.Add(11, Entry(10, 6, 100, "b.txt"));
    lookup.Add(11, Entry(11, 8, 200, "c.txt"));
    lookup.Add(12, Entry(12, 5, 100, "a.txt"));
    lookup.Add(12, Entry(12, 6, 100, "b.txt"));
    lookup.Add(12, Entry(11, 8, 200, "c.txt"));
  }

  VersionLookup lookup{{11, 12}};
};

TEST_F(VersionLookupTest, FindsTheArchiveThatHoldsEachVersion) {
  // A named holder that remains is the answer; otherwise newer nights are searched. Asked from
  // night 10, a.txt names archive 10, which is gone; night 11 names 10 as well, but night 12 names
  // itself, so the answer is 12.
  const struct {
    std::int32_t night;
    IndexEntry entry;
    std::int32_t holder;
    const char* why;
  } cases[] = {
      {11, Entry(11, 8, 200, "c.txt"), 11, "the named holder is on the server"},
      {12, Entry(11, 8, 200, "c.txt"), 11, "a newer night names an older holder still there"},
      {10, Entry(10, 5, 100, "a.txt"), 12, "carried forward in the same version"},
      {11, Entry(10, 6, 100, "b.txt"), 12, "carried forward, asked from a middle night"},
      {10, Entry(10, 7, 100, "c.txt"), 0, "changed since: no newer night has this version"},
      {12, Entry(10, 5, 100, "a.txt"), 0, "only older nights count as carriers"},
      {10, Entry(0, 9, 100, "gone.txt"), 0, "a file no index holds"},
      {10, Entry(0, 5, 100, "a.txt"), 12, "in no archive that night, carried later"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup.HolderOf(c.night, c.entry), c.holder) << c.why;
}

TEST(VersionLookup, TakesTheNearestNewerCarrier) {
  VersionLookup lookup({12, 13});
  // Night 13 is added before 12, so the expected 12 must come from the night numbers and not from
  // the order of the Add calls.
  lookup.Add(13, Entry(13, 1, 1, "x"));
  lookup.Add(12, Entry(12, 1, 1, "x"));
  lookup.Add(11, Entry(11, 1, 1, "x"));
  EXPECT_EQ(lookup.HolderOf(11, Entry(11, 1, 1, "x")), 12);
  lookup.Add(12, Entry(12, 2, 1, "y"));
  EXPECT_EQ(lookup.HolderOf(11, Entry(11, 1, 2, "y")), 0) << "a time that differs is another version";
}

}  // namespace
}  // namespace kvd
