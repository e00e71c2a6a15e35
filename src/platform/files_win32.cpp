#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/support_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Paths are in the ANSI code page; the wide calls take them past MAX_PATH,
// as the C runtime's own fopen does.
HANDLE open_file(const char* path, DWORD access, DWORD share, DWORD disposition) {
  const std::wstring wide = wide_path(path);
  if (wide.empty() && path[0] != '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // A name over 255 characters is told as such everywhere (Wine would say
  // "not found"), so that the dry run can say what the split will meet.
  const std::size_t name_start = wide.find_last_of(L"\\/:");
  if (wide.size() - (name_start == std::wstring::npos ? 0 : name_start + 1) > 255) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool identify(HANDLE file, FileId& id, std::uint64_t* size = nullptr) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  id = FileId{
      true, information.dwVolumeSerialNumber,
      static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
  if (size != nullptr) {
    *size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::FILE* open_container(const char* path, FileId& id) {
  const HANDLE file = open_file(path, GENERIC_READ, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_from_win32(GetLastError());
    return nullptr;
  }
  // A disk file or a pipe; NUL, CON, COM1 and the like are character devices.
  const DWORD type = GetFileType(file);
  const bool wanted = (type == FILE_TYPE_DISK && identify(file, id)) || type == FILE_TYPE_PIPE;
  if (!wanted) {
    (void)CloseHandle(file);
    errno = type == FILE_TYPE_DISK ? EISDIR : ENODEV;
    return nullptr;
  }
  return stream_of_handle(file, _O_RDONLY, "rb");
}

PieceFile open_piece(const char* path, const FileId& container, bool expect_existing) {
  PieceFile piece;
  // Windows looks at what is there after any open: the careful open serves
  // a re-run alike, and the exclusive create stays first.
  (void)expect_existing;
  HANDLE file = open_file(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
  if (file != INVALID_HANDLE_VALUE) {
    piece.opening = PieceOpening::created;
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      piece.error = errno_from_win32(error);
      return piece;
    }
    // Something is there: open it in place, without emptying it, and look at it.
    file = open_file(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
      piece.error = errno_from_win32(GetLastError());
      return piece;
    }
    FileId id;
    if (GetFileType(file) != FILE_TYPE_DISK || !identify(file, id, &piece.old_size)) {
      piece.opening = PieceOpening::not_regular;
    } else if (same_file(id, container)) {
      piece.opening = PieceOpening::is_container;
    } else {
      piece.opening = PieceOpening::existing;
    }
    if (piece.opening != PieceOpening::existing) {
      (void)CloseHandle(file);
      return piece;
    }
  }
  piece.stream = stream_of_handle(file, _O_WRONLY, "wb");
  if (piece.stream == nullptr) {
    piece.opening = PieceOpening::failed;
    piece.error = errno;
    return piece;
  }
  (void)std::setvbuf(piece.stream, nullptr, _IONBF, 0);
  return piece;
}

bool cut_file(std::FILE* stream, std::uint64_t length) {
  return std::fflush(stream) == 0 &&
         _chsize_s(_fileno(stream), static_cast<long long>(length)) == 0;
}

PathKind look_at_path(const char* path, const FileId& container, int* error) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Opening a directory to write a piece into it is refused as access.
    if (error != nullptr) *error = EACCES;
    return PathKind::directory;
  }
  // Opened for no access at all, only to tell what it is.
  const HANDLE file = open_file(path, 0, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND)
      return PathKind::missing;
    if (attributes != INVALID_FILE_ATTRIBUTES) return PathKind::regular;
    if (error != nullptr) *error = errno_from_win32(failure);
    return PathKind::unreachable;
  }
  FileId id;
  PathKind kind = PathKind::regular;
  if (GetFileType(file) != FILE_TYPE_DISK || !identify(file, id)) {
    kind = PathKind::other;
  } else if (same_file(id, container)) {
    kind = PathKind::container;
  }
  (void)CloseHandle(file);
  return kind;
}

PieceRead read_piece_file(const char* path, char* buffer, std::size_t capacity) {
  PieceRead piece;
  const HANDLE file = open_file(path, GENERIC_READ, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    piece.error = errno_from_win32(error);
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    piece.outcome = missing ? PieceReadOutcome::missing : PieceReadOutcome::cannot_open;
    // A directory cannot be opened this way: say what it is.
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (!missing && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      piece.outcome = PieceReadOutcome::not_regular;
    }
    return piece;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    piece.outcome = PieceReadOutcome::not_regular;
  } else if (!GetFileInformationByHandle(file, &information)) {
    piece.error = errno_from_win32(GetLastError());
  } else {
    piece.id = FileId{
        true, information.dwVolumeSerialNumber,
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    piece.file_size =
        static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    piece.modified = file_time_of(information.ftLastWriteTime);
    if (piece.file_size > capacity) {
      piece.outcome = PieceReadOutcome::too_large;
    } else {
      // A byte more than the size is asked for: a file that reads as more
      // or fewer bytes changed while it was read.
      DWORD got = 0;
      if (ReadFile(file, buffer, static_cast<DWORD>(piece.file_size) + 1, &got, nullptr)) {
        piece.size = got;
        piece.outcome = got == piece.file_size ? PieceReadOutcome::read : PieceReadOutcome::changed;
      } else {
        piece.error = errno_from_win32(GetLastError());
      }
    }
  }
  (void)CloseHandle(file);
  return piece;
}

bool file_size(std::FILE* stream, std::uint64_t& size) {
  LARGE_INTEGER value{};
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &value)) {
    errno = file == INVALID_HANDLE_VALUE ? EBADF : errno_from_win32(GetLastError());
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

std::vector<std::string> names_in_directory(const char* directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((wide_path(directory) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    bool exact = false;
    std::string name = to_code_page(found.cFileName, CP_ACP, exact);
    if (exact) names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  (void)FindClose(search);
  return names;
}
