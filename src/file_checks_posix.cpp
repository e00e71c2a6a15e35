/*
 * Asks fstat about the open descriptor; a failed call answers false.
 */
#include <sys/stat.h>

#include "file_checks.h"

bool is_directory(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}
