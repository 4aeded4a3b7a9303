// Encoded header words, the locale's choice of charset and letter, and the
// Shift_JIS to ISO-2022-JP conversion.
#include "mail/header_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace kvd {
namespace {

const HeaderEncodingSettings kWestern{HeaderTransfer::Plain, 'Q', "ISO-8859-1"};
const HeaderEncodingSettings kRussian{HeaderTransfer::Plain, 'B', "KOI8-R"};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SelectHeaderEncoding, FollowsLanguageAndCodeset) {
  struct Case {
    std::string language, codeset;
    HeaderTransfer transfer;
    char letter;
    std::string charset;
  } cases[] = {
      {"en", "ISO-8859-1", HeaderTransfer::Plain, 'Q', "ISO-8859-1"},
      {"nl", "ISO-8859-15", HeaderTransfer::Plain, 'Q', "ISO-8859-1"},
      {"", "ANSI_X3.4-1968", HeaderTransfer::Plain, 'Q', "ISO-8859-1"},
      {"ja", "SHIFT_JIS", HeaderTransfer::Iso2022Jp, 'B', "ISO-2022-JP"},
      {"ja", "EUC-JP", HeaderTransfer::Plain, 'B', "EUC-JP"},
      {"ko", "EUC-KR", HeaderTransfer::Plain, 'B', "csEUCKR"},
      {"zh", "GB2312", HeaderTransfer::Plain, 'B', "GB2312"},
      {"zh", "GBK", HeaderTransfer::Plain, 'B', "GB2312"},
      {"zh", "BIG5", HeaderTransfer::Plain, 'B', "Big5"},
      {"ru", "KOI8-R", HeaderTransfer::Plain, 'B', "KOI8-R"},
      {"uk", "CP1251", HeaderTransfer::Plain, 'B', "windows-1251"},
      // A UTF-8 codeset is labelled as such and never converted; the
      // letter still follows the language.
      {"en", "UTF-8", HeaderTransfer::Plain, 'Q', "UTF-8"},
      {"de", "utf8", HeaderTransfer::Plain, 'Q', "UTF-8"},
      {"ja", "UTF-8", HeaderTransfer::Plain, 'B', "UTF-8"},
      {"ru", "UTF-8", HeaderTransfer::Plain, 'B', "UTF-8"},
  };
  for (const Case& c : cases) {
    HeaderEncodingSettings s = SelectHeaderEncoding(c.language, c.codeset);
    EXPECT_EQ(s.Transfer, c.transfer) << c.language << " " << c.codeset;
    EXPECT_EQ(s.Letter, c.letter) << c.language << " " << c.codeset;
    EXPECT_EQ(s.Charset, c.charset) << c.language << " " << c.codeset;
  }
}

TEST(EncodeHeaderWords, WesternSubjects) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"Backup started: Cafe", "Backup started: Cafe"},
      {"Backup started: Caf\xE9", "Backup started: =?ISO-8859-1?Q?Caf=E9?="},
      {"Backup started: Caf\xE9 Cr\xE8me", "Backup started: =?ISO-8859-1?Q?Caf=E9_Cr=E8me?="},
      {"Backup started: Caf\xE9 bar", "Backup started: =?ISO-8859-1?Q?Caf=E9?= bar"},
      {"", ""},
      // "=", "?" and "_" are quoted inside a run only.
      {"a=\xE9?_ b=?_", "=?ISO-8859-1?Q?a=3D=E9=3F=5F?= b=?_"},
      // Whitespace between encoded words joins the run; around it stays plain.
      {"x\t\xE9\t\xE9 y", "x\t=?ISO-8859-1?Q?=E9=09=E9?= y"},
      {"\xE9  ", "=?ISO-8859-1?Q?=E9?=  "},
      {std::string("a\0b", 3), "=?ISO-8859-1?Q?a=00b?="},
      // A value that already holds an encoded word is encoded again, so a
      // reader gets the text back as it was.
      {"Backup started: =?ISO-8859-1?Q?x?=",
       "Backup started: =?ISO-8859-1?Q?=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?="},
      {"=?koi8-r?b?x?= y", "=?ISO-8859-1?Q?=3D=3Fkoi8-r=3Fb=3Fx=3F=3D?= y"},
      {"=?utf-8?q?x?=", "=?ISO-8859-1?Q?=3D=3Futf-8=3Fq=3Fx=3F=3D?="},
      // Not encoded words: whitespace inside, marks missing, empty charset.
      {"=?ISO-8859-1?Q?x y?=", "=?ISO-8859-1?Q?x y?="},
      {"=?ISO-8859-1?x?=", "=?ISO-8859-1?x?="},
      {"=??Q?x?=", "=??Q?x?="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeHeaderWords(c.value, "", kWestern), c.written) << c.value;
}

TEST(EncodeHeaderWords, LongPlainValueIsUnchanged) {
  std::string value = Repeat("plain words only, ", 40);
  EXPECT_EQ(EncodeHeaderWords(value, "", kWestern), value);
}

TEST(EncodeHeaderWords, QuotedWordsStopAt75Characters) {
  std::string written = EncodeHeaderWords(std::string(30, '\xE9'), "", kWestern);
  EXPECT_EQ(written, "=?ISO-8859-1?Q?" + Repeat("=E9", 19) + "?=\r\n =?ISO-8859-1?Q?" + Repeat("=E9", 11) + "?=");
}

TEST(EncodeHeaderWords, Base64WordsHoldAtMostFifteenGroups) {
  EXPECT_EQ(EncodeHeaderWords(std::string(50, '\xC1'), "", kRussian),
            "=?KOI8-R?B?" + Repeat("wcHB", 15) + "?=\r\n =?KOI8-R?B?wcHBwcE=?=");
  EXPECT_EQ(EncodeHeaderWords("x \xC1", "", kRussian), "x =?KOI8-R?B?wQ==?=");
}

TEST(EncodeHeaderWords, ExtraSpecialsForceEncoding) {
  EXPECT_EQ(EncodeHeaderWords("Desk, Ops", "", kWestern), "Desk, Ops");
  EXPECT_EQ(EncodeHeaderWords("Desk, Ops", kRfc822Specials, kWestern), "=?ISO-8859-1?Q?Desk=2C?= Ops");
}

TEST(EncodeHeaderWords, Utf8WordsKeepCharactersWhole) {
  // Q: 21 pieces would fit 75 characters but split a two-byte character.
  std::string eAcute = "\xC3\xA9";
  std::string word = "=?UTF-8?Q?" + Repeat("=C3=A9", 10) + "?=";
  EXPECT_EQ(EncodeHeaderWords(Repeat(eAcute, 30), "", SelectHeaderEncoding("en", "UTF-8")),
            word + "\r\n " + word + "\r\n " + word);
  // B: 22 two-byte characters are 15 groups; 23 would need 16.
  std::string zhe = "\xD0\xB6";
  EXPECT_EQ(EncodeHeaderWords(Repeat(zhe, 30), "", SelectHeaderEncoding("ru", "UTF-8")),
            "=?UTF-8?B?0LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LY=?=\r\n"
            " =?UTF-8?B?0LbQttC20LbQttC20LbQtg==?=");
}

TEST(EncodeHeaderWords, JapaneseIsConvertedFirst) {
  HeaderEncodingSettings japanese = SelectHeaderEncoding("ja", "SHIFT_JIS");
  // "テスト" in Shift_JIS.
  EXPECT_EQ(EncodeHeaderWords("Backup started: \x83\x65\x83\x58\x83\x67", "", japanese),
            "Backup started: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=");
  // Each word ends between characters and back in ASCII; the next one
  // switches to two-byte mode again.
  EXPECT_EQ(EncodeHeaderWords(Repeat("\x83\x65", 30), "", japanese),
            "=?ISO-2022-JP?B?GyRCJUYlRiVGJUYlRiVGJUYlRiVGJUYlRiVGJUYlRiVGJUYlRiVGGyhC?=\r\n"
            " =?ISO-2022-JP?B?GyRCJUYlRiVGJUYlRiVGJUYlRiVGJUYlRiVGGyhC?=");
}

TEST(ToIso2022Jp, Converts) {
  const std::string in = "\x1B$B", out = "\x1B(B";
  struct Case {
    std::string sjis, jis;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"", ""},
      // Kanji pairs: both lead byte ranges, trail bytes below and above 0x9F.
      {"\x88\x9F", in + "\x30\x21" + out},
      {"\x81\x40", in + "\x21\x21" + out},
      {"\xE0\x40", in + "\x5F\x21" + out},
      {"\xEF\xFC", in + "\x7E\x7E" + out},
      {"a\x82\xA0" "b\x82\xA0", "a" + in + "\x24\x22" + out + "b" + in + "\x24\x22" + out},
      // Half-width katakana become full-width, marks joined where they can be.
      {"\xB1\xB6\xDE\xCA\xDF\xB3\xDE", in + "\x25\x22\x25\x2C\x25\x51\x25\x74" + out},
      {"\xB1\xDE\xB6\xDF\xDE\xDF", in + "\x25\x22\x21\x2B\x25\x2B\x21\x2C\x21\x2B\x21\x2C" + out},
      {"\xA1\xA2\xA3\xA4\xA5\xB0\xDD", in + "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x21\x3C\x25\x73" + out},
      {"\xB1\x88\x9F", in + "\x25\x22\x30\x21" + out},
      // Bytes that cannot be converted are dropped.
      {"x\x88", "x"},
      {"\x88\x20y", "y"},
      {"\xF0\x41z\xFC", "z"},
      {"\x80\xA0\xFD\xFE\xFFq", "q"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToIso2022Jp(c.sjis), c.jis) << c.sjis;
}

}  // namespace
}  // namespace kvd
