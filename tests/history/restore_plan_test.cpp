/*
 * Plans a restore from a fixed list of index entries and checks which archive each file comes
 * from, and which files are left out and on what ground.
 */
#include "history/restore_plan.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

IndexEntry File(std::int32_t holder, std::uint64_t size, std::int64_t modified, const std::string& path) {
  return {holder, size, modified, path};
}

TEST(PlanRestore, EachFileOnceFromItsArchiveAndNothingBelowALink) {
  const std::vector<IndexEntry> files = {
      File(10, 3, 1, "docs/a.txt"), File(11, 4, 1, "docs/b.txt"), File(0, 9, 1, "old.txt"),
      File(9, 2, 1, "gone.txt"),    File(11, 1, 1, "link"),       File(10, 7, 1, "link/through.txt"),
      File(11, 4, 1, "docs/b.txt"),
  };
  // No value means that the archive is gone, which puts gone.txt under lost; a holder of 0 passes
  // through and puts old.txt under inNoArchive.
  const auto holder = [](const IndexEntry& e) -> std::optional<std::int32_t> {
    if (e.holder == 9) return std::nullopt;
    return e.holder;
  };
  const RestorePlan plan = PlanRestore(files, nullptr, holder);
  EXPECT_EQ(plan.members, (std::map<std::int32_t, std::vector<std::string>>{{10, {"docs/a.txt"}},
                                                                           {11, {"docs/b.txt", "link"}}}));
  EXPECT_EQ(plan.files, 3);
  // 3 + 4 + 1 bytes: the repeated docs/b.txt counts once, and the path below the listed file
  // "link" is refused.
  EXPECT_EQ(plan.bytes, 8u);
  EXPECT_EQ(plan.inNoArchive, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(plan.lost, (std::map<std::int32_t, std::vector<std::string>>{{9, {"gone.txt"}}}));
  ASSERT_EQ(plan.refused.size(), 1u);
  EXPECT_EQ(plan.refused[0].first, "link/through.txt");

  // The filter also covers files that cannot be restored, so old.txt and gone.txt vanish from the
  // plan; nullptr above selects everything.
  const RestorePlan docs = PlanRestore(files, [](const std::string& p) { return p.starts_with("docs/"); }, holder);
  EXPECT_EQ(docs.files, 2);
  EXPECT_TRUE(docs.inNoArchive.empty());
  EXPECT_TRUE(docs.lost.empty());
}

}  // namespace
}  // namespace kvd
