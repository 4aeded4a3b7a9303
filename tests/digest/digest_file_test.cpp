/*
 * Checks both directions of the md5sum line format: Md5sumLine turns an upper-case digest and a
 * file name into one line, and RecordedDigest finds the digest recorded for one name in such text.
 * Callers see digests in upper case on both sides; the text is written in lower case and read in
 * either.
 */
#include "digest/digest_file.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

TEST(DigestFile, WritesWhatMd5sumChecks) {
  // md5sum's text form: lower case, two blanks, the name, LF.
  EXPECT_EQ(Md5sumLine("D41D8CD98F00B204E9800998ECF8427E", "2026.12.17-my db.tar.gz"),
            "d41d8cd98f00b204e9800998ecf8427e  2026.12.17-my db.tar.gz\n");
}

TEST(DigestFile, ReadsTheDigestRecordedForTheName) {
  const std::string name = "2026.12.17-db.tar.gz";
  struct Case {
    const char* what;
    std::string text;
    // Empty when no line pairs a well-formed digest with exactly this name.
    const char* digest;
  } cases[] = {
      {"md5sum's text form", "d41d8cd98f00b204e9800998ecf8427e  " + name + "\n", "D41D8CD98F00B204E9800998ECF8427E"},
      {"its binary form, CR LF, upper case", "D41D8CD98F00B204E9800998ECF8427E *" + name + "\r\n",
       "D41D8CD98F00B204E9800998ECF8427E"},
      {"among other names", "00000000000000000000000000000000  other.tar.gz\nd41d8cd98f00b204e9800998ecf8427e  " +
                                name,
       "D41D8CD98F00B204E9800998ECF8427E"},
      {"another name only", "d41d8cd98f00b204e9800998ecf8427e  2026.12.16-db.tar.gz\n", ""},
      {"a name that only begins the same", "d41d8cd98f00b204e9800998ecf8427e  " + name + ".age\n", ""},
      {"no hex digest", "d41d8cd98f00b204e9800998ecf8427g  " + name + "\n", ""},
      {"one blank", "d41d8cd98f00b204e9800998ecf8427e " + name + "\n", ""},
      {"empty", "", ""},
  };
  // All cases share this line, so the streamed text tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(RecordedDigest(c.text, name), c.digest) << c.what;
}

}  // namespace
}  // namespace kvd
