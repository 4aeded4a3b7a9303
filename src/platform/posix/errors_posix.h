// The one funnel from errno to the portable codes of this program: file
// errors as the Windows system error codes, socket errors as the Winsock
// numbers. Only backend sources include this.
#pragma once

#include <cstdint>

#include "platform/errors.h"

namespace kvd::platform::posix {

ErrorCode FileErrorCode(int err);
ErrorCode SocketErrorCode(int err);

// Closes the descriptor an open file keeps as its handle (-1 when it is not
// open: kFileNotOpen) and leaves the handle at -1, whatever close says.
ErrorCode CloseFileHandle(std::intptr_t& handle);

}  // namespace kvd::platform::posix
