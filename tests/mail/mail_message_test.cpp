// The message text on the wire: header block, body lines, dot-stuffing,
// the closing empty line, and the Date header.
#include "mail/mail_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "scripted_smtp_server.h"
#include "support/test_support.h"

namespace kvd {
namespace {

// The subjects here are plain ASCII once control characters are replaced, so no encoded words show
// up in the expected text.
const HeaderEncodingSettings kPlain{};

// The offset is in seconds, positive east of UTC. No weekday is set, so the day names expected
// below have to follow from year, month and day.
platform::LocalTime At(int y, int mo, int d, int h, int mi, int s, long offset) {
  platform::LocalTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  t.utcOffsetSeconds = offset;
  return t;
}

// What WriteMessage puts on the wire for this message.
std::string Written(MailMessage& message) {
  // The script is empty: the server only records, and WriteMessage has to finish without any
  // reply.
  test::ScriptedSmtpServer server({});
  {
    StackIoHandler io;
    io.Host = "127.0.0.1";
    io.Port = server.Port();
    io.Open();
    // A fixed time keeps the Date header the same in each test that compares whole messages.
    message.WriteMessage(io, kPlain, At(2006, 3, 27, 14, 5, 0, 7200));
    io.Close();
  }
  // Read after the inner block, when the connection is closed and nothing more can be written to
  // it.
  return server.Received();
}

// Every body line that starts with a dot gains one more, so "." goes out as ".." and cannot be
// taken for the end of the mail. The 1200-character line is not wrapped. The lone closing dot is
// absent because WriteMessage does not send it.
TEST(Message, NotificationTextOnTheWire) {
  MailMessage message;
  message.From().SetAddress("kvd@example.org");
  message.Recipients.SetListText("ops@example.org");
  message.Subject = "Backup started: nightly ";
  const std::string longLine(1200, 'L');
  message.SetBodyText(".\r\n..two\r\nplain\r\n" + longLine + "\r\n\r\n.end");
  EXPECT_EQ(Written(message),
            "From: \"kvd@example.org\" <kvd@example.org>\r\n"
            "Subject: Backup started: nightly\r\n"  // folding trims the blank
            "To: ops@example.org\r\n"
            "Date: Mon, 27 Mar 2006 14:05:00 +0200\r\n"
            "\r\n"
            "..\r\n...two\r\nplain\r\n" +
                longLine +
                "\r\n\r\n..end\r\n"
                "\r\n");
}

// Each control character becomes one blank before the header is folded, so CR LF gives two blanks
// and "Bcc:" stays inside the subject instead of starting a header of its own. With no recipients
// set, there is no To header either.
TEST(Message, ControlCharactersInTheSubjectBecomeBlanks) {
  MailMessage message;
  message.From().SetAddress("kvd@example.org");
  // The literal is split before "c" because a hex escape takes in every hex digit that follows it.
  message.Subject = "Backup started: a\r\nBcc: x@evil\tb\x01" "c";
  message.SetBodyText("body");
  EXPECT_EQ(Written(message),
            "From: \"kvd@example.org\" <kvd@example.org>\r\n"
            "Subject: Backup started: a  Bcc: x@evil b c\r\n"
            "Date: Mon, 27 Mar 2006 14:05:00 +0200\r\n\r\nbody\r\n\r\n");
}

// With no body lines, two empty lines remain: one ends the header block, the other closes the
// message.
TEST(Message, EmptyBodyAndNoRecipients) {
  MailMessage message;
  message.From().SetAddress("kvd@example.org");
  message.Subject = "s";
  message.SetBodyText("");
  EXPECT_EQ(Written(message),
            "From: \"kvd@example.org\" <kvd@example.org>\r\nSubject: s\r\n"
            "Date: Mon, 27 Mar 2006 14:05:00 +0200\r\n\r\n\r\n");
}

// CR LF counts as one line end, a lone CR or LF as one each, so "a\r\r\nb" has an empty line in
// the middle. A line end at the very end opens no further line: "a\n\n" gives two lines, not
// three. The NUL case passes its length, since the literal alone would stop at the NUL.
TEST(Message, BodySplitsAtEveryLineEndAndStopsAtNul) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\rb\nc\n", {"a", "b", "c"}},
      {"\n", {""}},
      {std::string("a\0b\nc", 5), {"a"}},
      {"a\n\n", {"a", ""}},
      // Other control characters are no text; a TAB is.
      {"a\x1b[2Jb\x7f\tc\fd", {"a [2Jb \tc d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitBodyLines(c.text), c.lines) << c.text;
}

// The day of the month has no leading zero, while the time does. Hours and minutes of the zone
// come from the size of the offset, with the sign put in front: -12600 seconds are 210 minutes,
// hence -0330.
TEST(Message, InternetDateFormat) {
  struct Case {
    platform::LocalTime time;
    const char* text;
  } cases[] = {
      {At(2006, 3, 27, 14, 5, 0, 7200), "Mon, 27 Mar 2006 14:05:00 +0200"},
      {At(2024, 1, 1, 9, 3, 7, -18000), "Mon, 1 Jan 2024 09:03:07 -0500"},
      {At(2000, 2, 29, 0, 0, 0, 0), "Tue, 29 Feb 2000 00:00:00 +0000"},
      {At(2023, 12, 31, 23, 59, 59, 19800), "Sun, 31 Dec 2023 23:59:59 +0530"},
      {At(1999, 7, 4, 12, 0, 0, -12600), "Sun, 4 Jul 1999 12:00:00 -0330"},
  };
  for (const auto& c : cases) EXPECT_EQ(InternetDate(c.time), c.text);
}

// Runs with TZ set to zone, restoring the process's zone afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied before TZ is changed, because the pointer from getenv need not stay valid after that.
    if (had_) old_ = old;
    test::SetEnv("TZ", zone);
    // Makes the C library read TZ again; the destructor does the same after restoring it.
    tzset();
  }
  ~ZoneGuard() {
    if (had_) {
      test::SetEnv("TZ", old_);
    } else {
      test::UnsetEnv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, which the C library may treat as different zones.
  bool had_ = false;
  std::string old_;
};

TEST(Message, DateZoneFollowsTheSystemZone) {
  if (test::kWindowsBuild) GTEST_SKIP() << "the zone is set through TZ, which Windows does not read";
  // A January instant keeps daylight saving out of it: New York is five hours behind, so noon UTC
  // reads 07:00 there.
  const std::int64_t winterNoonUtc = 1705320000;  // 2024-01-15 12:00:00 UTC
  platform::LocalTime t;
  {
    ZoneGuard zone("America/New_York");
    ASSERT_TRUE(platform::ToLocalTime(winterNoonUtc, t));
    EXPECT_EQ(InternetDate(t), "Mon, 15 Jan 2024 07:00:00 -0500");
  }
  {
    ZoneGuard zone("UTC");
    ASSERT_TRUE(platform::ToLocalTime(winterNoonUtc, t));
    EXPECT_EQ(InternetDate(t), "Mon, 15 Jan 2024 12:00:00 +0000");
    // Has to run while the guard is alive, as the offset depends on the zone of the process.
    EXPECT_EQ(UtcOffset().count(), 0);
  }
}

}  // namespace
}  // namespace kvd
