// A stat record's last-write and last-access times (macOS names the fields
// apart).
#pragma once

#include <sys/stat.h>

#include <ctime>

inline timespec modified_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

inline timespec accessed_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_atimespec;
#else
  return status.st_atim;
#endif
}
