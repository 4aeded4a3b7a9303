// What the Windows backend's units share about the application's window.
#pragma once

#include "platform/win32/windows_win32.h"

namespace kvd::platform::win32 {

// The window that owns anything the shell shows for a tool start: the main
// window once it exists; null before.
HWND OwnerWindow();

}  // namespace kvd::platform::win32
