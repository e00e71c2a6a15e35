// The call that replaces a file, as new_file_win32.cpp makes it: a pointer,
// so that a test can put in its place one that fails as only real Windows
// makes it fail (ERROR_UNABLE_TO_MOVE_REPLACEMENT, after which the old file
// is gone; a scanner's sharing violation). The tools never change it.
#pragma once

#include <windows.h>

using ReplaceFileCall = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                      DWORD flags, LPVOID exclude, LPVOID reserved);
extern ReplaceFileCall replace_file_call;
