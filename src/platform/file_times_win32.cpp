// File times through the handle behind a stream; local time through the
// system's own conversions, which apply the time zone's current bias.
#include <windows.h>

#include <cstdio>

#include "platform/calls_win32.h"
#include "platform/file_times.h"
#include "platform/support_win32.h"

bool last_write_time(std::FILE* stream, FileTime& time) {
  FILETIME written{};
  if (win32_calls.GetFileTime(handle_of(stream), nullptr, nullptr, &written) == 0)
    return fail_from_win32();
  time = file_time_of(written);
  return true;
}

// Windows' own file systems keep a last-write time set alone.
bool set_last_write_time(std::FILE* stream, const FileTime& time, const FileId& file) {
  (void)file;
  const FILETIME written = filetime_of(time);
  if (std::fflush(stream) != 0) return false;
  return win32_calls.SetFileTime(handle_of(stream), nullptr, nullptr, &written) != 0 ||
         fail_from_win32();
}

bool local_time_of(const FileTime& universal, FileTime& local) {
  const FILETIME from = filetime_of(universal);
  FILETIME to{};
  if (win32_calls.FileTimeToLocalFileTime(&from, &to) == 0) return fail_from_win32();
  local = file_time_of(to);
  return true;
}

bool universal_time_of(const FileTime& local, FileTime& universal) {
  const FILETIME from = filetime_of(local);
  FILETIME to{};
  if (win32_calls.LocalFileTimeToFileTime(&from, &to) == 0) return fail_from_win32();
  universal = file_time_of(to);
  return true;
}
