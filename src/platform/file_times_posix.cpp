// Universal and local time are converted with one offset for the whole run:
// the local zone's offset when the run starts, as Windows converts file
// times with the current time-zone bias. A date-by-date conversion could not
// tell apart the two hours that a daylight-saving change repeats, and a time
// read and set in one run must give a file the very time it came from.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/file_times.h"
#include "platform/stat_times_posix.h"

namespace {

// The local zone's offset from universal time now, in seconds: the local
// wall clock less the universal one, both read for the same moment (they lie
// at most a day apart). (tm_gmtoff would say the same, but strict POSIX does
// not have it.)
bool local_offset(std::int64_t& offset) {
  static std::int64_t seconds = 0;
  static const bool known = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm universal{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
        gmtime_r(&now, &universal) == nullptr) {
      return false;
    }
    std::int64_t days = local.tm_yday - universal.tm_yday;
    if (local.tm_year != universal.tm_year) days = local.tm_year > universal.tm_year ? 1 : -1;
    seconds = days * 86400 + std::int64_t{local.tm_hour - universal.tm_hour} * 3600 +
              std::int64_t{local.tm_min - universal.tm_min} * 60 +
              (local.tm_sec - universal.tm_sec);
    return true;
  }();
  offset = seconds;
  return known;
}

// Some file systems (exFAT and FAT through FUSE) take a change of the
// last-write time alone, answer success and keep nothing; they keep it when
// the access time is set with it. So the first time set on each file system
// is looked at once, and where it did not take, both are set from then on,
// the access time as it was. Files of unknown identity (made new, all in one
// directory) count as one file system.
enum class TimeSetting { unchecked, alone, with_access_time };

struct FileSystemSetting {
  std::uint64_t volume = 0;
  bool known = false;
  TimeSetting setting = TimeSetting::unchecked;
};

// A run meets a few file systems at most; past these, each file is checked.
FileSystemSetting settings[8];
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
  settings[settings_used] = FileSystemSetting{file.volume, file.known, TimeSetting::unchecked};
  return settings[settings_used++].setting;
}

bool kept(int fd, std::time_t modified, struct stat& status) {
  return fstat(fd, &status) == 0 && status.st_mtime == modified;
}

}  // namespace

bool last_write_time(std::FILE* stream, FileTime& time) {
  const int fd = fileno(stream);
  if (fd < 0) {  // a stream in memory
    errno = 0;
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  const timespec modified = modified_time(status);
  time = FileTime{static_cast<std::int64_t>(modified.tv_sec),
                  static_cast<std::uint32_t>(modified.tv_nsec)};
  return true;
}

bool set_last_write_time(std::FILE* stream, const FileTime& time, const FileId& file) {
  // A system whose time_t cannot hold the time must not set another one.
  if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
    if (time.seconds > std::numeric_limits<std::time_t>::max() ||
        time.seconds < std::numeric_limits<std::time_t>::min()) {
      errno = EOVERFLOW;
      return false;
    }
  }
  if (std::fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  const timespec modified{static_cast<std::time_t>(time.seconds),
                          static_cast<long>(time.nanoseconds)};
  TimeSetting& time_setting = setting_for(file);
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

bool local_time_of(const FileTime& universal, FileTime& local) {
  std::int64_t offset = 0;
  if (!local_offset(offset)) return false;
  local = FileTime{universal.seconds + offset, universal.nanoseconds};
  return true;
}

bool universal_time_of(const FileTime& local, FileTime& universal) {
  std::int64_t offset = 0;
  if (!local_offset(offset)) return false;
  universal = FileTime{local.seconds - offset, local.nanoseconds};
  return true;
}
