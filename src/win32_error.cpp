/*
 * Translates what Win32 calls return into portable values: error codes become errno values through
 * one switch, and FILETIMEs become seconds and nanoseconds since 1970, or the reverse. Both time
 * conversions share the two constants below, so a change to either constant moves both directions
 * together.
 */
#include "win32_error.h"

#include <cerrno>
#include <cstdint>

int errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    // Every code not listed above ends as EIO, so callers cannot tell those apart by the result.
    default:
      return EIO;
  }
}

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;  // 100 ns from 1601 to 1970

}  // namespace

FILETIME filetime_of(const FileTime& time) {
  // The division drops anything finer than 100 ns: 250 ns becomes 2 ticks.
  const auto ticks = static_cast<std::uint64_t>(time.seconds * ticks_per_second +
                                                time.nanoseconds / 100 + ticks_to_1970);
  FILETIME filetime{};
  filetime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  filetime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return filetime;
}

FileTime file_time_of(const FILETIME& time) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  const auto since_1970 = static_cast<std::int64_t>(ticks) - ticks_to_1970;
  std::int64_t seconds = since_1970 / ticks_per_second;
  std::int64_t rest = since_1970 % ticks_per_second;
  // Division truncates toward zero, so a moment before 1970 can leave a negative rest. Borrowing a
  // second keeps the nanoseconds non-negative: -1 tick gives 0 s and rest -1, then -1 s and
  // 999,999,900 ns.
  if (rest < 0) {
    rest += ticks_per_second;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest) * 100};
}
