// The reasons the Windows exes give, as the system gives them: the text
// FormatMessageW has for a Win32 error under the Wine that runs the exes
// (asked of win_helper), without its closing period, as a tool's message
// has it.
#pragma once

#include <string>

// The Win32 errors the suite meets (winerror.h).
constexpr unsigned long win32_file_not_found = 2;
constexpr unsigned long win32_path_not_found = 3;
constexpr unsigned long win32_access_denied = 5;
constexpr unsigned long win32_sharing_violation = 32;
constexpr unsigned long win32_disk_full = 112;
constexpr unsigned long win32_invalid_name = 123;
constexpr unsigned long win32_filename_exced_range = 206;

// The system's text for Win32 error `code`.
std::string windows_error_text(unsigned long code);

// The reason a failure is told with: `posix` (strerror's text) natively, the
// system's text for `win32` on Windows.
std::string reason_text(const std::string& posix, unsigned long win32);
