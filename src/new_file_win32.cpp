/*
 * Writes a new file under a temporary name in the destination's directory, then moves it over the
 * destination in one step. Creation must come first, followed by either a commit or, on failure, a
 * discard. The temporary path and its pending flag are shared by the whole process, so one file
 * can be in progress at a time. The console handler reads them too, on a thread of its own.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "new_file.h"
#include "win32_error.h"
#include "win32_text.h"

namespace {

// The temporary file a console interrupt removes.
std::wstring pending_path;
// Set only once pending_path holds the name, since the handler uses the path as soon as this is
// nonzero.
volatile LONG pending = 0;

BOOL WINAPI remove_pending(DWORD) {
  // The file was opened to allow this: it goes when the process closes it.
  if (pending != 0) (void)DeleteFileW(pending_path.c_str());
  return FALSE;  // and the process ends as it would have
}

// The directory part of a path, its last separator or drive colon included.
std::wstring directory_of(const std::wstring& path) {
  const std::size_t end = path.find_last_of(L"\\/");
  if (end != std::wstring::npos) return path.substr(0, end + 1);
  // A drive-relative path has no separator: `C:pack.bin` gives `C:`, and the temporary name is
  // appended to that.
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

}  // namespace

bool create_new_file(const char* path, NewFile& file) {
  file.final_path = path;
  const std::wstring directory = directory_of(wide_path(path));
  static bool handler_set = SetConsoleCtrlHandler(remove_pending, TRUE) != 0;
  (void)handler_set;
  // A taken name moves on to the next number, from tick 5000 up to 5099 at most; any other error
  // ends the search.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = directory + L".piecepack-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount() + attempt) + L".tmp";
    // CREATE_NEW never opens a file that already exists.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      errno = errno_from_win32(GetLastError());
      return false;
    }
    pending_path = name;
    pending = 1;
    file.temp_path = ansi_path(name);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    file.stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file.stream == nullptr) {
      const int error = errno;
      // Once _open_osfhandle succeeds, the descriptor owns the handle, so only one of the two is
      // closed.
      if (fd < 0) {
        (void)CloseHandle(handle);
      } else {
        (void)_close(fd);
      }
      discard_new_file(file);
      errno = error;
      return false;
    }
    (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
    return true;
  }
  errno = EEXIST;
  return false;
}

bool commit_new_file(NewFile& file, const FileTime& modified) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.stream)));
  constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;
  // FILETIME counts 100-nanosecond ticks from 1601: 1 second and 250 nanoseconds give 10000002
  // ticks past the 1970 offset.
  const std::int64_t ticks =
      modified.seconds * 10'000'000 + modified.nanoseconds / 100 + ticks_to_1970;
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  if (std::fflush(file.stream) != 0) return false;
  if (!FlushFileBuffers(handle) || !SetFileTime(handle, nullptr, nullptr, &written)) {
    errno = errno_from_win32(GetLastError());
    return false;
  }
  const int closed = std::fclose(file.stream);
  // Cleared even when the close failed, so a later discard does not close it twice.
  file.stream = nullptr;
  if (closed != 0) return false;
  if (!MoveFileExW(pending_path.c_str(), wide_path(file.final_path.c_str()).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errno = errno_from_win32(GetLastError());
    return false;
  }
  pending = 0;
  return true;
}

void discard_new_file(NewFile& file) {
  if (file.stream != nullptr) (void)std::fclose(file.stream);
  file.stream = nullptr;
  // After a successful commit the flag is 0, and nothing is deleted.
  if (pending != 0) (void)DeleteFileW(pending_path.c_str());
  pending = 0;
}
