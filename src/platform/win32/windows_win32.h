// <windows.h> for the backend's sources, with Winsock 2's declarations
// first (the other order declares the old Winsock and clashes).
#pragma once

#include <winsock2.h>
#include <windows.h>
