// What the Windows calls give and take, in the tools' own terms: error
// numbers from Win32 errors, FileTime from FILETIME, and text between the
// ANSI code page the tools work in and the wide text of the calls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_id.h"
#include "platform/file_times.h"

// The error number the runs carry for a Win32 error (see system_text.h):
// the code negated, so that no errno value is taken for it.
int error_from_win32(DWORD error);
// The Win32 code an error number carries; 0 for an errno value.
DWORD win32_code_of(int error);
// Sets errno to the number for GetLastError(); returns false.
bool fail_from_win32();

// The identity (volume serial number and file index) and the size in the
// information of an open file.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& information);
std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information);

// The handle behind a C runtime stream (INVALID_HANDLE_VALUE for none).
HANDLE handle_of(std::FILE* stream);

// Writes the bytes to the open file with WriteFile, as many calls as it
// takes, at `offset` (null: at the file's position, which moves on).
// Returns how many were written: fewer than `size` with errno set, a full
// disk that says nothing else told as one.
std::size_t write_whole(HANDLE file, const void* bytes, std::size_t size,
                        const std::uint64_t* offset);

// A FILETIME (100 ns since 1601) and the same moment as a FileTime.
FILETIME filetime_of(const FileTime& time);
FileTime file_time_of(const FILETIME& time);

// The C runtime's binary stream over a handle (`flags` _O_RDONLY, _O_WRONLY
// or _O_RDWR), or null, with errno, and the handle closed.
std::FILE* stream_of_handle(HANDLE handle, int flags, const char* mode);

// Text of the ANSI code page as wide text; empty when it does not convert.
std::wstring wide_text(const char* text);

// The path as the wide calls take it; empty when it does not convert. A path
// whose full form is too long for the calls' plain limit (MAX_PATH) is given
// in that full form with the \\?\ prefix, which takes it past the limit on
// any Windows (the plain form keeps what the user typed, and what Windows
// makes of it: `pack.bin.` is `pack.bin` in either).
std::wstring wide_path(const char* path);

// The wide text in code page `code_page`, converted exactly or marked:
// `exact` tells whether every character converted as itself (no best fit,
// no default character, and back again the same); where not, '?' stands for
// what the code page lacks.
std::string to_code_page(const wchar_t* wide, UINT code_page, bool& exact);
