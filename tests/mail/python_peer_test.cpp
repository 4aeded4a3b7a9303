// A peer's view: Python's standard email package (Debian's python3) reads
// the header lines we write and must get the original texts back.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mail/address_list.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "support/test_support.h"

namespace kvd {
namespace {

const char* const kPython = "/usr/bin/python3";

// Prints, per message file, the decoded Subject, From and To, each encoded
// back into the given charset and written in hex, then any parse defects.
const char* const kReader = R"PY(
import sys, email, email.policy
args = sys.argv[1:]
for charset, path in zip(args[0::2], args[1::2]):
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    fields, defects = [], []
    for name in ('Subject', 'From', 'To'):
        h = msg[name]
        if h is None:
            fields.append('')
            continue
        defects += [type(d).__name__ for d in h.defects]
        if name == 'Subject':
            fields.append(str(h))
        else:
            fields.append(';'.join(a.display_name + '|' + a.addr_spec for a in h.addresses))
    print(' '.join(x.encode(charset).hex() or '-' for x in fields), ','.join(defects) or '-')
)PY";

// Turns two hex digits into one byte, so "e9" gives 0xE9. The reader prints "-" for an empty
// field, because an empty token would vanish in the whitespace-separated output and shift the
// fields after it.
std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One message and its expected reading. The encoding settings shape what is written, while
// pythonCharset only sets the bytes in which the result is compared, so the Seen texts must be
// spelled in that charset.
struct PeerCase {
  std::string what;
  HeaderEncodingSettings settings;
  std::string pythonCharset;  // the codeset the decoded text is compared in
  std::string subject, sender, recipients;
  // What the reader must see: the subject, "name|address" items joined by ";".
  std::string subjectSeen, fromSeen, toSeen;
};

// Writes the header block as the message composition does, with a body.
std::string Message(const PeerCase& c, std::vector<std::string>* lines) {
  // The sender enters as a single address and the recipients as list text that is still to be
  // split, so the cases exercise both ways of filling an AddressList.
  AddressList from;
  from.Add().SetAddress(c.sender);
  AddressList to;
  to.SetListText(c.recipients);
  HeaderList headers;
  headers.SetHeader("From", from.HeaderAddressList(c.settings, true));
  headers.SetHeader("Subject", EncodeHeaderWords(c.subject, "", c.settings));
  headers.SetHeader("To", to.HeaderAddressList(c.settings, false));
  headers.SetHeader("Date", "Mon, 27 Mar 2006 14:05:00 +0200");
  std::string text;
  for (const std::string& line : headers.Lines()) text += line + "\r\n";
  *lines = headers.Lines();
  // The last header line already ends in CRLF, so the CRLF in front of the body forms the empty
  // line that ends the headers.
  return text + "\r\nbody\r\n";
}

// Writes every case to its own file, lets one Python process read them all, then matches its
// output to the cases by order. The skips keep the test from failing where that interpreter cannot
// run.
TEST(PythonPeer, DecodesEncodedWordsAndFoldedLines) {
  if (test::kWindowsBuild) GTEST_SKIP() << "python3 is a Linux program a test under wine cannot start";
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is absent: the peer check needs Debian's python3";

  const HeaderEncodingSettings western{HeaderTransfer::Plain, 'Q', "ISO-8859-1"};
  // With its 12-character domain the address has 82 characters, more than a 78-column line holds,
  // and offers no blank or comma to break at.
  const std::string longSender = std::string(70, 'a') + "@example.org";
  const std::string fiveRecipients =
      "recipient01@example.org, recipient02@example.org, recipient03@example.org, "
      "recipient04@example.org, recipient05@example.org";
  const std::string koi8 = "\xF2\xC5\xDA\xC5\xD2\xD7\xCE\xC1\xD1 \xCB\xCF\xD0\xC9\xD1";  // "Резервная копия"
  const std::string test = "\x83\x65\x83\x58\x83\x67";                             // "テスト" in Shift_JIS
  std::string eAcute, zhe;
  // Each text is 30 two-byte characters, 60 bytes. That makes 180 characters in quoted form or 80
  // in base64, both beyond the 75 an encoded word may have, so the text must be split, and never
  // inside a character.
  for (int i = 0; i < 30; ++i) eAcute += "\xC3\xA9", zhe += "\xD0\xB6";
  std::string tests;
  for (int i = 0; i < 12; ++i) tests += test;

  const std::vector<PeerCase> cases = {
      {"Western words and a named recipient", western, "latin-1",
       "200603262045 Backup started: Caf\xE9 Cr\xE8me", "kvd@example.org", "Ops Desk <ops@example.org>, u@h.example",
       "200603262045 Backup started: Caf\xE9 Cr\xE8me", "kvd@example.org|kvd@example.org",
       "Ops Desk|ops@example.org;|u@h.example"},
      {"two encoded words, a folded From and a To folded at a comma", western, "latin-1",
       "Backup started: " + std::string(30, '\xE9'), longSender, fiveRecipients,
       "Backup started: " + std::string(30, '\xE9'), longSender + "|" + longSender,
       "|recipient01@example.org;|recipient02@example.org;|recipient03@example.org;|recipient04@example.org;"
       "|recipient05@example.org"},
      {"a subject that looks encoded, a display name with specials", western, "latin-1",
       "Backup started: =?ISO-8859-1?Q?x?=", "kvd@example.org", "\"Caf\xE9, (Ops)\" <u@h.example>",
       "Backup started: =?ISO-8859-1?Q?x?=", "kvd@example.org|kvd@example.org", "Caf\xE9, (Ops)|u@h.example"},
      {"a long plain subject folded after its last space", western, "latin-1",
       "200603262045 Backup started: " + std::string(60, 'n'), "kvd@example.org", "u@h.example",
       "200603262045 Backup started: " + std::string(60, 'n'), "kvd@example.org|kvd@example.org", "|u@h.example"},
      {"KOI8-R base64 words", {HeaderTransfer::Plain, 'B', "KOI8-R"}, "koi8-r",
       "Backup started: " + koi8 + " " + koi8 + " " + koi8 + " " + koi8, "kvd@example.org", "u@h.example",
       "Backup started: " + koi8 + " " + koi8 + " " + koi8 + " " + koi8, "kvd@example.org|kvd@example.org",
       "|u@h.example"},
      {"UTF-8 quoted words", SelectHeaderEncoding("en", "UTF-8"), "utf-8", "Backup started: " + eAcute,
       "kvd@example.org", "u@h.example", "Backup started: " + eAcute, "kvd@example.org|kvd@example.org", "|u@h.example"},
      {"UTF-8 base64 words", SelectHeaderEncoding("ru", "UTF-8"), "utf-8", "Backup started: " + zhe,
       "kvd@example.org", "u@h.example", "Backup started: " + zhe, "kvd@example.org|kvd@example.org", "|u@h.example"},
      {"ISO-2022-JP words, long and with half-width katakana", SelectHeaderEncoding("ja", "SHIFT_JIS"), "shift_jis",
       "Backup started: " + tests + " \xCA\xDE\xAF\xB8\xB1\xAF\xCC\xDF", "kvd@example.org", "u@h.example",
       // Half-width katakana come back in their full-width forms.
       "Backup started: " + tests + " \x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76",
       "kvd@example.org|kvd@example.org", "|u@h.example"},
      {"EUC-JP words", SelectHeaderEncoding("ja", "EUC-JP"), "euc_jp", "Backup started: \xA5\xC6\xA5\xB9\xA5\xC8",
       "kvd@example.org", "u@h.example", "Backup started: \xA5\xC6\xA5\xB9\xA5\xC8", "kvd@example.org|kvd@example.org",
       "|u@h.example"},
  };

  test::TempDir dir;
  // Python takes the arguments after the script as its own, and the reader pairs them up as
  // charset, path, charset, path. The loop below must therefore append exactly these two, in this
  // order, for each case.
  std::vector<std::string> argv = {kPython, "-c", kReader};
  // Sized in advance so that each case has its slot for Message to fill. The lines are kept for
  // the length check and for the failure texts.
  std::vector<std::vector<std::string>> written(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string path = (dir / ("m" + std::to_string(i) + ".eml")).string();
    test::WriteFile(path, Message(cases[i], &written[i]));
    argv.push_back(cases[i].pythonCharset);
    argv.push_back(path);
  }
  test::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  test::ProcessResult r = test::RunProcess(argv, options);
  // The reader also exits with an error when a decoded text does not fit the case's charset, as
  // its encode call then raises. The output would end early, so the comparison cannot go on.
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::istringstream out(r.out);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PeerCase& c = cases[i];
    std::string subject, from, to, defects;
    // Each message yields four tokens, none of them empty. A failed read stops the test, since
    // later cases would otherwise be compared with leftover strings.
    ASSERT_TRUE(out >> subject >> from >> to >> defects) << c.what << "\n" << r.out;
    std::string lines;
    // The search for a break starts at index 1, because a continuation line begins with a blank
    // that offers no further place to fold. A line holding just the 82-character sender is thus
    // let through, while one with an inner blank or comma must fit.
    for (const std::string& line : written[i]) {
      // Only a piece without any break opportunity may pass column 78.
      if (line.find_first_of(" \t,", 1) != std::string::npos) {
        EXPECT_LE(line.size(), 78u) << c.what << ": " << line;
      }
      lines += line + "\n";
    }
    EXPECT_EQ(FromHex(subject), c.subjectSeen) << c.what << "\n" << lines;
    EXPECT_EQ(FromHex(from), c.fromSeen) << c.what << "\n" << lines;
    EXPECT_EQ(FromHex(to), c.toSeen) << c.what << "\n" << lines;
    // Python can recover the right text from a malformed header, so matching fields alone would
    // not show that the syntax is correct.
    EXPECT_EQ(defects, "-") << c.what << "\n" << lines;
  }
}

// Every Shift_JIS pair and half-width katakana Python's codecs know, against
// Python's own ISO-2022-JP form of the same character.
TEST(PythonPeer, Iso2022JpMatchesPythonCodecs) {
  if (test::kWindowsBuild) GTEST_SKIP() << "python3 is a Linux program a test under wine cannot start";
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is absent: the peer check needs Debian's python3";
  // Prints a line only for input both codecs accept; the rest of the byte grid is skipped. For
  // example, 8365 comes with 1b244225461b2842: the escape to the two-byte set, the code 2546, and
  // the escape back to ASCII. The single bytes stop at 0xDD because 0xDE and 0xDF are sound marks
  // that join the kana before them, as CA DE does in the test above.
  const char* const table = R"PY(
import unicodedata
pairs = [bytes([b]) for b in range(0xA1, 0xDE)]
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)):
    for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        pairs.append(bytes([lead, trail]))
for sjis in pairs:
    try:
        text = sjis.decode('shift_jis')
        # Half-width katakana are compared with their full-width forms.
        if len(sjis) == 1:
            text = unicodedata.normalize('NFKC', text)
        jis = text.encode('iso2022_jp')
    except UnicodeError:
        continue
    print(sjis.hex(), jis.hex())
)PY";
  test::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  test::ProcessResult r = test::RunProcess({kPython, "-c", table}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream out(r.out);
  std::string sjis, jis;
  int compared = 0;
  while (out >> sjis >> jis) {
    // A mismatch does not end the loop, so one run lists each differing character by its Shift_JIS
    // code.
    EXPECT_EQ(ToIso2022Jp(FromHex(sjis)), FromHex(jis)) << sjis;
    ++compared;
  }
  // Without this bound, a reader that printed little or nothing would let the loop pass with
  // hardly a comparison made.
  EXPECT_GT(compared, 6000);  // JIS X 0208 has 6879 characters
}

}  // namespace
}  // namespace kvd
