// Splitting a tool's argument string into single arguments the way a
// Windows program's start-up code does, so that the same string gives the
// same arguments on every system (no shell is involved anywhere).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvd {

// Blanks and tabs separate arguments outside double quotes; a quote toggles
// quoting and is dropped; inside quotes a doubled quote stands for one quote.
// Backslashes are literal except before a quote: 2n of them give n and the
// quote toggles quoting, 2n+1 give n and a literal quote. An open quote at
// the end still ends the last argument; "" alone is an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view parameters);

// The argument written so that SplitCommandLine gives it back whole: as it
// is when it holds no blank, tab or quote, else in quotes with quotes and
// the backslashes before them escaped.
std::string QuoteArgument(std::string_view argument);

}  // namespace kvd
