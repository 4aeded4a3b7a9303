// The mail subsystem's failures: one family under NetError, so the
// notification sender can tell a mail failure from any other error.
#pragma once

#include "utils/errors.h"

namespace kvd {

class NetError : public Exception {
 public:
  using Exception::Exception;
};

// A recipient text that cannot be taken apart ("@ Outside address").
class AddressParseError : public NetError {
 public:
  using NetError::NetError;
};

}  // namespace kvd
