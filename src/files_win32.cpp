#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "win32_error.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Paths are in the ANSI code page; the wide calls take them past MAX_PATH,
// as the C runtime's own fopen does.
std::wstring wide_path(const char* path) {
  const int size = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), size) != size) return std::wstring();
  wide.resize(wide.size() - 1);
  return wide;
}

HANDLE open_file(const char* path, DWORD access, DWORD share, DWORD disposition) {
  const std::wstring wide = wide_path(path);
  if (wide.empty() && path[0] != '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool identify(HANDLE file, FileId& id, std::uint64_t* size = nullptr) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  id = FileId{true, information.dwVolumeSerialNumber,
              static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                  information.nFileIndexLow};
  if (size != nullptr) {
    *size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The C runtime stream over a handle; the handle is closed on failure.
std::FILE* stream_of(HANDLE file, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    (void)CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) (void)_close(fd);
  return stream;
}

}  // namespace

std::FILE* open_container(const char* path, FileId& id) {
  const HANDLE file = open_file(path, GENERIC_READ, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A disk file or a pipe; NUL, CON, COM1 and the like are character devices.
  const DWORD type = GetFileType(file);
  const bool wanted = (type == FILE_TYPE_DISK && identify(file, id)) || type == FILE_TYPE_PIPE;
  if (!wanted) {
    (void)CloseHandle(file);
    return nullptr;
  }
  return stream_of(file, _O_RDONLY, "rb");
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
    } else if (container.known && id.volume == container.volume && id.index == container.index) {
      piece.opening = PieceOpening::is_container;
    } else {
      piece.opening = PieceOpening::existing;
    }
    if (piece.opening != PieceOpening::existing) {
      (void)CloseHandle(file);
      return piece;
    }
  }
  piece.stream = stream_of(file, _O_WRONLY, "wb");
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

PathKind look_at_path(const char* path, const FileId& container) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::directory;
  }
  // Opened for no access at all, only to tell what it is.
  const HANDLE file = open_file(path, 0, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::missing;
    return attributes != INVALID_FILE_ATTRIBUTES ? PathKind::regular : PathKind::other;
  }
  FileId id;
  PathKind kind = PathKind::regular;
  if (GetFileType(file) != FILE_TYPE_DISK || !identify(file, id)) {
    kind = PathKind::other;
  } else if (container.known && id.volume == container.volume && id.index == container.index) {
    kind = PathKind::container;
  }
  (void)CloseHandle(file);
  return kind;
}
