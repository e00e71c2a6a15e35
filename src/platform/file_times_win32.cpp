// File times through the handle behind a stream; local time through the
// system's own conversions, which apply the time zone's current bias.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/calls_win32.h"
#include "platform/file_times.h"
#include "platform/support_win32.h"

namespace {

// Windows' own file systems keep a last-write time set alone; FAT through
// FUSE under Wine answers success and keeps nothing, unless the access time
// is set with it. So the first time set on each volume is looked at once,
// and where it did not take, both are set from then on, the access time as
// it was. Files of unknown identity count as one volume.
enum class TimeSetting { unchecked, alone, with_access_time };

struct VolumeSetting {
  std::uint64_t volume = 0;
  bool known = false;
  TimeSetting setting = TimeSetting::unchecked;
};

// A run meets a few volumes at most; past these, each file is checked.
VolumeSetting settings[8];
std::size_t settings_used = 0;
TimeSetting unlisted = TimeSetting::unchecked;

TimeSetting& setting_for(const FileId& file) {
  for (std::size_t i = 0; i < settings_used; ++i) {
    if (settings[i].known == file.known && (!file.known || settings[i].volume == file.volume))
      return settings[i].setting;
  }
  if (settings_used == sizeof settings / sizeof settings[0]) {
    unlisted = TimeSetting::unchecked;
    return unlisted;
  }
  settings[settings_used] = VolumeSetting{file.volume, file.known, TimeSetting::unchecked};
  return settings[settings_used++].setting;
}

// Whether the file's last-write time is `time` to the second (what every
// file system holds), with its access time in `accessed`; `unknown` where
// the times cannot be read (the last error says why), which is told as it is.
enum class Kept { yes, no, unknown };
Kept kept(HANDLE file, const FileTime& time, FILETIME& accessed) {
  FILETIME written{};
  if (win32_calls.GetFileTime(file, nullptr, &accessed, &written) == 0) return Kept::unknown;
  return file_time_of(written).seconds == time.seconds ? Kept::yes : Kept::no;
}

}  // namespace

bool last_write_time(std::FILE* stream, FileTime& time) {
  FILETIME written{};
  const HANDLE handle = handle_of(stream);
  if (win32_calls.GetFileTime(handle, nullptr, nullptr, &written) == 0) {
    const DWORD error = GetLastError();
    // A pipe holds no time; a file on a disk that cannot tell its own has failed.
    errno = win32_calls.GetFileType(handle) == FILE_TYPE_DISK ? error_from_win32(error) : 0;
    return false;
  }
  time = file_time_of(written);
  return true;
}

bool set_last_write_time(std::FILE* stream, const FileTime& time, const FileId& file) {
  const FILETIME written = filetime_of(time);
  if (std::fflush(stream) != 0) return false;
  const HANDLE handle = handle_of(stream);
  TimeSetting& time_setting = setting_for(file);
  FILETIME accessed{};
  if (time_setting != TimeSetting::with_access_time) {
    if (win32_calls.SetFileTime(handle, nullptr, nullptr, &written) == 0) return fail_from_win32();
    if (time_setting == TimeSetting::alone) return true;
    const Kept alone = kept(handle, time, accessed);
    if (alone == Kept::unknown) return fail_from_win32();
    if (alone == Kept::yes) {
      time_setting = TimeSetting::alone;
      return true;
    }
  } else if (win32_calls.GetFileTime(handle, nullptr, &accessed, nullptr) == 0) {
    return fail_from_win32();
  }
  if (win32_calls.SetFileTime(handle, nullptr, &accessed, &written) == 0) return fail_from_win32();
  if (time_setting == TimeSetting::with_access_time) return true;
  const Kept with_access_time = kept(handle, time, accessed);
  if (with_access_time == Kept::unknown) return fail_from_win32();
  if (with_access_time == Kept::no) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return fail_from_win32();
  }
  time_setting = TimeSetting::with_access_time;
  return true;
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
