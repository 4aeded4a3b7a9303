// The one funnel from GetLastError and WSAGetLastError to the portable codes
// of this program. Windows' own numbers are the portable ones, so most pass
// through; the few the POSIX backend reports under another code are mapped
// here so a user reads the same words on both. Only backend sources include
// this.
#pragma once

#include <string>

#include "platform/errors.h"

namespace kvd::platform::win32 {

// A system error code (GetLastError) as the text-file layer reports it.
ErrorCode FileErrorCode(unsigned long err);
// A Winsock error (WSAGetLastError) as the socket layer reports it.
ErrorCode SocketErrorCode(int err);
// The system's own text for an error code, without the trailing line end.
std::string SystemMessage(unsigned long err);

}  // namespace kvd::platform::win32
