/*
 * Builds an index text from its head and tail, parses it back and checks the counts and the
 * archive size in the header.
 */
#include "history/index.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

IndexHeader HeaderOf(const std::string& text) {
  // Entries are dropped, as only the header matters here; Finish comes before Header is read.
  IndexReader reader([](const IndexEntry&) {});
  reader.Take(text);
  reader.Finish();
  return reader.Header();
}

TEST(IndexTail, CarriesTheArchiveSizeWhereItIsKnown) {
  const std::string head = IndexHead("/srv/data", 46000, "2025.12.09-web.tar.gz");
  EXPECT_EQ(HeaderOf(head + IndexTail(3, 1, {46000}, {}, 52011)).archiveBytes, 52011);
  const IndexHeader older = HeaderOf(head + IndexTail(3, 1, {46000}, {}));
  EXPECT_EQ(older.archiveBytes, -1) << "an index without the note";
  EXPECT_EQ(older.files, 3);
  EXPECT_EQ(older.archived, 1);
}

}  // namespace
}  // namespace kvd
