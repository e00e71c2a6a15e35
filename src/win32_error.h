// What the Windows calls give, in the tools' own terms: error codes as the
// errno values that messages are made from, FILETIMEs as FileTime.
#pragma once

#include <windows.h>

#include "files.h"

int errno_from_win32(DWORD error);

// A FILETIME (100 ns since 1601) and the same moment as a FileTime.
FILETIME filetime_of(const FileTime& time);
FileTime file_time_of(const FILETIME& time);
