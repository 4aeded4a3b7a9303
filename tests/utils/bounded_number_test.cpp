/*
 * Checks the parsing of unsigned decimal numbers of at most 18 digits, both for a whole text and
 * for a run of digits inside a longer one.
 */
#include <gtest/gtest.h>

#include "utils/bounded_number.h"

namespace kvd {
namespace {

// The refusal depends on where reading stops: " 1" has no digit at its start and is "no number",
// while "12 " begins with digits but leaves something over and is "not a whole number".
TEST(BoundedNumber, TakesUpTo18DigitsAndRefusesTheRestWithItsReason) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    const char* refusal;
  } const cases[] = {
      {"0", 0, ""},
      {"0042", 42, ""},
      {"999999999999999999", INT64_C(999999999999999999), ""},  // 18 digits
      {"1000000000000000000", std::nullopt, "a number of more than 18 digits"},
      // Wraps a signed 64-bit value when taken digit by digit without a bound.
      {"12345678901234567890", std::nullopt, "a number of more than 18 digits"},
      {"", std::nullopt, "no number"},
      {"-1", std::nullopt, "no number"},
      {"+1", std::nullopt, "no number"},
      {" 1", std::nullopt, "no number"},
      {"12 ", std::nullopt, "not a whole number"},
      {"12abc", std::nullopt, "not a whole number"},
      {"0x10", std::nullopt, "not a whole number"},
  };
  for (const Case& c : cases) {
    const BoundedNumber n = ParseBoundedNumber(c.text);
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.refusal, c.refusal) << c.text;
  }
}

TEST(BoundedNumber, ReadsTheDigitsAtAPositionAndSaysWhereTheyEnd) {
  // Position 4 is the first digit after "213 ". Six digits follow, so the end is 10.
  const BoundedNumber sent = ReadBoundedNumber("213 300000 bytes", 4);
  EXPECT_EQ(sent.value, 300000);
  EXPECT_EQ(sent.end, 10u);
  const BoundedNumber tooLong = ReadBoundedNumber("213 1234567890123456789012 x", 4);
  // The run has 22 digits: the value is refused, yet the end is still 4 + 22 = 26.
  EXPECT_FALSE(tooLong.value);
  EXPECT_EQ(tooLong.end, 26u);  // past the whole run, not cut at 18
}

}  // namespace
}  // namespace kvd
