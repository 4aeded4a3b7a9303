// <windows.h> for the backend's sources, without the macros that would
// rename this program's own functions (CreateDirectory -> CreateDirectoryA).
#pragma once

#include <winsock2.h>
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef SetCurrentDirectory
