// The mail subsystem's failures: one family under EIdException, so the
// notification sender can tell a mail failure from any other error.
#pragma once

#include "utils/errors.h"

namespace kvd {

class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// A recipient text that cannot be taken apart ("@ Outside address").
class EIdEmailParseError : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace kvd
