// The one funnel from errno to the portable codes of this program: file
// errors as the Windows system error codes, socket errors as the Winsock
// numbers. Only backend sources include this.
#pragma once

#include "platform/errors.h"

namespace kvd::platform::posix {

ErrorCode FileErrorCode(int err);
ErrorCode SocketErrorCode(int err);

}  // namespace kvd::platform::posix
