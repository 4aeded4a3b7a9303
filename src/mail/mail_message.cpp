/*
 * Turns a mail's fields into the lines sent after DATA. RenderLines has BuildHeaders refill
 * LastGeneratedHeaders, then joins those lines, an empty line, the body and a closing empty line;
 * WriteMessage passes the result to the connection in one call. SetBodyText cuts the text into
 * Body's lines beforehand. The final "." is not written here.
 */
#include "mail/mail_message.h"

#include <cstdio>
#include <cstdlib>

namespace kvd {
namespace {

// Day of the week for a proleptic Gregorian date, 0 = Sunday.
int DayOfWeek(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day takes effect from March on. For
  // 27 March 2006 the sum is 2006 + 501 - 20 + 5 + 2 + 27 = 2521, and 2521 % 7 = 1, Monday.
  if (month < 3) --year;
  int y = year;
  int w = (y + y / 4 - y / 100 + y / 400 + offsets[(month - 1) % 12] + day) % 7;
  return w < 0 ? w + 7 : w;
}

// Control characters in a header value could end the header block early or
// smuggle a header in; they become blanks.
std::string BlankControls(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Where char is signed, bytes from 128 up would compare as negative and be blanked, losing
    // UTF-8 text.
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = ' ';
  }
  return out;
}

}  // namespace

// From() returns FromList[0], so the list needs its item from the start.
MailMessage::MailMessage() { FromList.Add(); }

void MailMessage::SetBodyText(const std::string& text) { Body = SplitBodyLines(text); }

void MailMessage::BuildHeaders(const HeaderEncodingSettings& settings,
                              const platform::LocalTime& now) {
  LastGeneratedHeaders.Clear();
  LastGeneratedHeaders.SetHeader("From", FromList.HeaderAddressList(settings, true));
  // Blanked before encoding, because the encoder puts CR LF of its own between encoded words.
  LastGeneratedHeaders.SetHeader("Subject", EncodeHeaderWords(BlankControls(Subject), "", settings));
  LastGeneratedHeaders.SetHeader("To", Recipients.HeaderAddressList(settings, false));
  LastGeneratedHeaders.SetHeader("Date", InternetDate(now));
}

std::vector<std::string> MailMessage::RenderLines(const HeaderEncodingSettings& settings,
                                                  const platform::LocalTime& now) {
  BuildHeaders(settings, now);
  std::vector<std::string> lines = LastGeneratedHeaders.Lines();
  lines.emplace_back();
  for (const auto& body : Body) {
    // Converted before the dot test, since dropped bytes can bring a "." to the front.
    std::string line = settings.Transfer == HeaderTransfer::Iso2022Jp ? ToIso2022Jp(body) : body;
    // A line starting with "." would otherwise be read as the end of DATA.
    lines.push_back(!line.empty() && line[0] == '.' ? "." + line : line);
  }
  lines.emplace_back();
  return lines;
}

void MailMessage::WriteMessage(StackIoHandler& io, const HeaderEncodingSettings& settings,
                              const platform::LocalTime& now) {
  io.WriteLines(RenderLines(settings, now));
}

std::vector<std::string> SplitBodyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool pending = false;  // current holds a line not yet ended
  for (; i < n && text[i] != '\0'; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      pending = false;
      // CR LF is one line end, so "a" CR LF CR LF "b" gives "a", an empty line and "b".
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    } else {
      // A TAB is the body's own; other control characters are no text.
      auto b = static_cast<unsigned char>(c);
      current += (b < 32 && c != '\t') || b == 127 ? ' ' : c;
      pending = true;
    }
  }
  if (pending) lines.push_back(current);
  return lines;
}

std::string InternetDate(const platform::LocalTime& t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long offset = t.utcOffsetSeconds / 60;
  // The sign is taken first, as zero hours could not carry it: -1800 seconds are -30 minutes and
  // print as "-0030".
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  // A month outside 1 to 12 reads as January, which keeps the table indexes in range.
  int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  char text[80];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                days[DayOfWeek(t.year, month, t.day)], t.day, months[month - 1], t.year, t.hour,
                t.minute, t.second, sign, offset / 60, offset % 60);
  return text;
}

std::chrono::minutes UtcOffset(const platform::Clock& clock) {
  // The division drops odd seconds toward zero, as in InternetDate.
  return std::chrono::minutes(clock.Now().utcOffsetSeconds / 60);
}

}  // namespace kvd
