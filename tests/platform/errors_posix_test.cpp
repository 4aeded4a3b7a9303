/*
 * Checks how errno values become an ErrorCode, and which number and text that code then gives. One
 * test compares a table of errors that have a Winsock number. The other walks errno 1 to 133,
 * where a value either gets a number of its own with the system's text or shares a lower number
 * that must have a text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/errors_posix.h"

namespace kvd::platform {
namespace {

TEST(SocketErrorCode, ErrorsWithACounterpartGetItsNumberAndText) {
  const struct {
    int err;
    int code;
    const char* text;
  } cases[] = {
      {ECONNREFUSED, 10061, "Connection refused."},
      {ETIMEDOUT, 10060, "Connection timed out."},
      {ELOOP, 10062, "Too many levels of symbolic links."},
      {ENAMETOOLONG, 10063, "File name too long."},
      {ENOTEMPTY, 10066, "Directory not empty"},
      {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
      {EPFNOSUPPORT, 10046, "Protocol family not supported."},
      {ETOOMANYREFS, 10059, "Too many references, cannot splice."},
  };
  for (const auto& c : cases) {
    const ErrorCode code = posix::SocketErrorCode(c.err);
    EXPECT_EQ(Number(code), c.code) << c.err;
    EXPECT_EQ(ErrorText(code), c.text) << c.err;
  }
}

TEST(SocketErrorCode, ErrorsWithoutACounterpartGetACodeOfTheirOwnAndTheSystemsText) {
  // ENODATA (61) once read "Connection refused." as 10061.
  const ErrorCode nodata = posix::SocketErrorCode(ENODATA);
  // The number is the errno moved up by 20000, so 61 gives 20061, clear of the Winsock numbers
  // around 10000.
  EXPECT_EQ(Number(nodata), 20000 + ENODATA);
  EXPECT_EQ(ErrorText(nodata), std::strerror(ENODATA));
  // No errno borrows the number of a code with another meaning.
  for (int err = 1; err < 134; ++err) {
    const int number = Number(posix::SocketErrorCode(err));
    if (number >= 20000) {
      EXPECT_EQ(number, 20000 + err);
      EXPECT_EQ(ErrorText(posix::SocketErrorCode(err)), std::strerror(err)) << err;
    } else {
      // Casting the bare number back and asking for its text shows that it belongs to a known
      // code; an empty text would mean it doesn't.
      EXPECT_FALSE(ErrorText(static_cast<ErrorCode>(number)).empty()) << err << " -> " << number;
    }
  }
}

}  // namespace
}  // namespace kvd::platform
