// The one funnel from errno to the portable codes of this program: file
// errors as the Windows system error codes, socket errors as the Winsock
// numbers. Only backend sources include this.
#pragma once

namespace kvd::platform::posix {

int FileErrorCode(int err);
int SocketErrorCode(int err);

}  // namespace kvd::platform::posix
