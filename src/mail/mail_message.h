// A notification mail and its text on the wire: the header block (From,
// Subject, To, Date, folded), the empty line that ends it, the body lines
// with a "." doubled at their start, and the closing empty line. Plain text
// only: no MIME parts, no content type, no transfer encoding.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "mail/address_list.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "mail/transport.h"
#include "platform/clock.h"

namespace kvd {

class MailMessage {
 public:
  MailMessage();

  // The sender: the single item of FromList.
  AddressItem& From() { return FromList[0]; }
  AddressList FromList;
  AddressList Recipients;
  std::string Subject;
  std::vector<std::string> Body;
  // The header block built for the send in progress.
  HeaderList LastGeneratedHeaders;

  // Replaces Body by the lines of text (see SplitBodyLines).
  void SetBodyText(const std::string& text);

  // Builds the header block for the moment now, encoded as settings say.
  // Control characters in the subject become blanks.
  void BuildHeaders(const HeaderEncodingSettings& settings, const platform::LocalTime& now);

  // Everything between the 354 reply to DATA and the final ".", one entry
  // per line without its line end: headers, the empty line, the body with a
  // leading "." doubled, and the closing empty line. Needs no connection.
  std::vector<std::string> RenderLines(const HeaderEncodingSettings& settings,
                                       const platform::LocalTime& now);
  // Sends RenderLines in one write.
  void WriteMessage(StackIoHandler& io, const HeaderEncodingSettings& settings,
                    const platform::LocalTime& now);
};

// Lines end at CR LF, a lone CR or a lone LF; a NUL ends the text; a line
// end at the very end adds no empty line; "" gives no lines. Other control
// characters but TAB become blanks.
std::vector<std::string> SplitBodyLines(const std::string& text);

// "Mon, 27 Mar 2006 14:05:00 +0200": English names, the zone from the
// time's own offset from UTC.
std::string InternetDate(const platform::LocalTime& t);

// The offset of the clock's local time from UTC, east positive.
std::chrono::minutes UtcOffset(const platform::Clock& clock = platform::SystemClock());

}  // namespace kvd
