// Universal and local time are converted with one offset for the whole run:
// the local zone's offset when the run starts, as Windows converts file
// times with the current time-zone bias. A date-by-date conversion could not
// tell apart the two hours that a daylight-saving change repeats, and a stamp
// read and set in one run must give the piece the container's very time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "filetime/file_stamp.h"

namespace {

bool local_offset(long& offset) {
  static long seconds = 0;
  static bool known = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
    seconds = local.tm_gmtoff;
    return true;
  }();
  offset = seconds;
  return known;
}

}  // namespace

bool read_stamp(std::FILE* stream, DosStamp& stamp) {
  struct stat status {};
  long offset = 0;
  if (fstat(fileno(stream), &status) != 0 || !local_offset(offset)) return false;
  return pack_dos_stamp(static_cast<LocalSeconds>(status.st_mtim.tv_sec) + offset, stamp);
}

bool apply_stamp(std::FILE* stream, const DosStamp& stamp) {
  LocalSeconds local = 0;
  long offset = 0;
  if (std::fflush(stream) != 0) return false;
  if (!unpack_dos_stamp(stamp, local) || !local_offset(offset)) {
    errno = EINVAL;
    return false;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(local - offset), 0}};
  return futimens(fileno(stream), times) == 0;
}
