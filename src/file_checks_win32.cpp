/*
 * Asks Windows for the attributes behind the stream's handle; an invalid handle or a failed query
 * answers false.
 */
#include <io.h>
#include <windows.h>

#include "file_checks.h"

bool is_directory(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION information{};
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
