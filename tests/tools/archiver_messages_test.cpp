/*
 * Checks how an archiver's message lines become warnings about single files. The first test hands
 * whole lines to ArchiverWarning, which returns the warning text, or an empty string for a line it
 * does not take. The second passes broken-up output to an ArchiverMessages object, whose warnings
 * reach the sink set on the platform layer. There the sink has to be set before the first Take,
 * and Finish has to come before the results are read, because the last line has no newline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.h"
#include "tools/archiver_messages.h"

namespace kvd {
namespace {

TEST(ArchiverMessages, ALineAboutAFileIsAWarningNamingItAndNoOtherIs) {
  // A file that could not be read gets the archiver's reason in brackets after its name. One that
  // changed gets its name alone, since the prefix already says what happened.
  const std::string unread = "File not archived whole, the archiver could not read it: ";
  const std::string changed = "File changed while it was archived, its copy may be inconsistent: ";
  const struct {
    const char* line;
    // If true, backslash sequences in the name are decoded: \303\274 is octal for the bytes C3 BC,
    // and a doubled backslash becomes one. If false, they stay, or C:\data would be mangled.
    bool escaped;       // GNU tar's names
    std::string warning;  // empty: dropped
  } cases[] = {
      // GNU tar under --ignore-failed-read, as it printed them for us.
      {"tar: Removing leading `/' from member names", true, ""},
      {"tar: Removing leading `/' from hard link targets", true, ""},
      {"tar: Exiting with failure status due to previous errors", true, ""},
      {"tar: /data/gone: Warning: Cannot stat: No such file or directory", true,
       unread + "/data/gone (Cannot stat: No such file or directory)"},
      {"tar: /data/secret: Warning: Cannot open: Permission denied", true,
       unread + "/data/secret (Cannot open: Permission denied)"},
      {"tar: /data/disk.img: Warning: Read error at byte 0, while reading 512 bytes: Input/output error", true,
       unread + "/data/disk.img (Read error at byte 0, while reading 512 bytes: Input/output error)"},
      {"tar: /data/log: File shrank by 20971520 bytes; padding with zeros", true,
       unread + "/data/log (File shrank by 20971520 bytes; padding with zeros)"},
      {"tar: /data/db: File removed before we read it", true,
       unread + "/data/db (File removed before we read it)"},
      {"tar: /data/db: file changed as we read it", true, changed + "/data/db"},
      // Names as GNU tar escapes them in the C locale; ": " inside a name.
      {"tar: /data/\\303\\274 x: Warning: Cannot stat: No such file or directory", true,
       unread + "/data/\xC3\xBC x (Cannot stat: No such file or directory)"},
      {"tar: /data/a\\\\b: Cannot open: x: Warning: Cannot open: Permission denied", true,
       unread + "/data/a\\b: Cannot open: x (Cannot open: Permission denied)"},
      // bsdtar (Windows' tar.exe) prints names as they are.
      {"tar: Couldn't open C:\\data\\locked.db: Permission denied", false,
       unread + "C:\\data\\locked.db (Couldn't open: Permission denied)"},
      {"tar: C:\\data\\gone.txt: Cannot stat: No such file or directory", false,
       unread + "C:\\data\\gone.txt (Cannot stat: No such file or directory)"},
      {"tar: Removing leading '/' from member names", false, ""},
      {"tar: Error exit delayed from previous errors.", false, ""},
      // Anything else is no warning of ours (it goes on as it came).
      {"tar: archive/x.tar.gz: Cannot write: No space left on device", true, ""},
      {"pigz: abort: read error on <stdin>", true, ""},
      {"age: error: no identity matched", true, ""},
      // A name's control bytes never break the warning's line.
      {"tar: /data/a\\nb: file changed as we read it", true, changed + "/data/a?b"},
  };
  // In the case with ": Cannot open: " inside the name, the split has to fall at ": Warning: ",
  // not at the first text that looks like a reason.
  for (const auto& c : cases) EXPECT_EQ(ArchiverWarning(c.line, c.escaped), c.warning) << c.line;
}

TEST(ArchiverMessages, LinesArriveInPiecesAndEachWarningIsGivenOnce) {
  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so it is replaced below before the vector
  // goes.
  platform::SetWarningSink([&](const std::string& w) { warnings.push_back(w); });
  ArchiverMessages said(true);
  for (const char* piece : {"tar: Removing leading `/' from mem", "ber names\ntar: /a: Warning: Cannot ",
                            "open: Permission denied\r\n\n", "tar: /b: file changed as we read it\ntar: odd"}) {
    said.Take(piece);
  }
  // "tar: odd" had no newline, so these bytes extend that same line, and both together count as
  // one other line.
  said.Take(std::string(10000, 'x'));  // an endless line is cut, not held whole
  said.Finish();
  platform::SetWarningSink({});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "File not archived whole, the archiver could not read it: /a (Cannot open: Permission denied)");
  EXPECT_EQ(warnings[1], "File changed while it was archived, its copy may be inconsistent: /b");
  EXPECT_EQ(said.FileWarnings(), 2u);
  // The dropped "Removing leading" line and the empty line are not counted here.
  EXPECT_EQ(said.OtherLines(), 1u);
}

}  // namespace
}  // namespace kvd
