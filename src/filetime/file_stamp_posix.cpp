// Universal and local time are converted with one offset for the whole run:
// the local zone's offset when the run starts, as Windows converts file
// times with the current time-zone bias. A date-by-date conversion could not
// tell apart the two hours that a daylight-saving change repeats, and a stamp
// read and set in one run must give the piece the container's very time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "filetime/file_stamp.h"

namespace {

// The local zone's offset from universal time now, in seconds: the local
// wall clock read as universal time, less the universal time. (tm_gmtoff
// would say the same, but strict POSIX does not have it.)
bool local_offset(std::int64_t& offset) {
  static std::int64_t seconds = 0;
  static bool known = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
    seconds =
        local_seconds(local.tm_year + std::int64_t{1900}, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec)) -
        static_cast<std::int64_t>(now);
    return true;
  }();
  offset = seconds;
  return known;
}

// Some file systems (exFAT and FAT through FUSE) take a change of the
// last-write time alone, answer success and keep nothing; they keep it when
// the access time is set with it. So the first time set is looked at once,
// and where it did not take, both are set from then on, the access time as
// it was.
enum class TimeSetting { unchecked, alone, with_access_time };
TimeSetting time_setting = TimeSetting::unchecked;

timespec accessed_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_atimespec;
#else
  return status.st_atim;
#endif
}

bool kept(int fd, std::time_t modified, struct stat& status) {
  return fstat(fd, &status) == 0 && status.st_mtime == modified;
}

}  // namespace

bool set_last_write_time(std::FILE* stream, const FileTime& time) {
  const int fd = fileno(stream);
  const timespec modified{static_cast<std::time_t>(time.seconds),
                          static_cast<long>(time.nanoseconds)};
  struct stat status {};
  if (time_setting != TimeSetting::with_access_time) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (futimens(fd, times) != 0) return false;
    if (time_setting == TimeSetting::alone) return true;
    if (kept(fd, modified.tv_sec, status)) {
      time_setting = TimeSetting::alone;
      return true;
    }
  } else if (fstat(fd, &status) != 0) {
    return false;
  }
  const timespec times[2] = {accessed_time(status), modified};
  if (futimens(fd, times) != 0) return false;
  if (time_setting == TimeSetting::with_access_time) return true;
  if (!kept(fd, modified.tv_sec, status)) {
    errno = ENOTSUP;
    return false;
  }
  time_setting = TimeSetting::with_access_time;
  return true;
}

bool read_stamp(std::FILE* stream, DosStamp& stamp) {
  struct stat status {};
  std::int64_t offset = 0;
  if (fstat(fileno(stream), &status) != 0 || !local_offset(offset)) return false;
  // Whole seconds are all a stamp holds.
  return pack_dos_stamp(static_cast<LocalSeconds>(status.st_mtime) + offset, stamp);
}

bool apply_stamp(std::FILE* stream, const DosStamp& stamp) {
  LocalSeconds local = 0;
  std::int64_t offset = 0;
  if (std::fflush(stream) != 0) return false;
  if (!unpack_dos_stamp(stamp, local) || !local_offset(offset)) {
    errno = EINVAL;
    return false;
  }
  // A system whose time_t cannot hold the time must not set another one.
  const std::int64_t universal = local - offset;
  if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
    if (universal > std::numeric_limits<std::time_t>::max() ||
        universal < std::numeric_limits<std::time_t>::min()) {
      errno = EOVERFLOW;
      return false;
    }
  }
  return set_last_write_time(stream, FileTime{universal, 0});
}
