/*
 * Converts a file's universal last-write time to a local DOS stamp and back.
 */
#include "filetime/file_stamp.h"

#include <cerrno>

#include "platform/file_times.h"

bool read_stamp(std::FILE* stream, DosStamp& stamp, int& read_error) {
  // Stays 0 if the time was read but its conversion or packing failed.
  read_error = 0;
  FileTime written;
  if (!last_write_time(stream, written)) {
    read_error = errno;
    return false;
  }
  FileTime local;
  // Whole seconds are all a stamp holds.
  return local_time_of(written, local) && pack_dos_stamp(local.seconds, stamp);
}

bool apply_stamp(std::FILE* stream, const DosStamp& stamp, const FileId& file) {
  LocalSeconds seconds = 0;
  FileTime universal;
  // A stamp with month 13 ends here with EINVAL, before the file is touched.
  if (!unpack_dos_stamp(stamp, seconds) || !universal_time_of(FileTime{seconds, 0}, universal)) {
    errno = EINVAL;
    return false;
  }
  return set_last_write_time(stream, universal, file);
}
