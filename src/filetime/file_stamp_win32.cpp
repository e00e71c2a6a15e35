// The container's last-write time goes through the Windows conversions:
// universal to local file time, local file time to DOS words, and back. Each
// result is checked, and a packed stamp must unpack to the very local time it
// came from (at two-second precision): not every implementation of
// FileTimeToDosDateTime refuses times outside 1980 to 2107.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "platform/support_win32.h"

#include "filetime/file_stamp.h"

namespace {

constexpr std::uint64_t ticks_per_two_seconds = 20'000'000;  // FILETIME counts 100 ns

HANDLE file_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::uint64_t ticks(const FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

bool read_stamp(std::FILE* stream, DosStamp& stamp) {
  const HANDLE file = file_of(stream);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!GetFileTime(file, nullptr, nullptr, &written) ||
      !FileTimeToLocalFileTime(&written, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    return false;
  }
  FILETIME unpacked{};
  if (!DosDateTimeToFileTime(date, time, &unpacked) ||
      ticks(unpacked) != ticks(local) - ticks(local) % ticks_per_two_seconds) {
    return false;
  }
  stamp.dos_time = time;
  stamp.dos_date = date;
  return true;
}

bool apply_stamp(std::FILE* stream, const DosStamp& stamp) {
  const HANDLE file = file_of(stream);
  LocalSeconds valid = 0;
  if (file == INVALID_HANDLE_VALUE || !unpack_dos_stamp(stamp, valid)) {
    errno = EINVAL;
    return false;
  }
  if (std::fflush(stream) != 0) return false;
  FILETIME local{};
  FILETIME universal{};
  if (DosDateTimeToFileTime(stamp.dos_date, stamp.dos_time, &local) &&
      LocalFileTimeToFileTime(&local, &universal) &&
      SetFileTime(file, nullptr, nullptr, &universal)) {
    return true;
  }
  errno = errno_from_win32(GetLastError());
  return false;
}

bool set_last_write_time(std::FILE* stream, const FileTime& time) {
  const FILETIME written = filetime_of(time);
  if (std::fflush(stream) == 0 && SetFileTime(file_of(stream), nullptr, nullptr, &written))
    return true;
  errno = errno_from_win32(GetLastError());
  return false;
}
