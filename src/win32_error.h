// Windows error codes as the errno values that messages are made from.
#pragma once

#include <windows.h>

int errno_from_win32(DWORD error);
