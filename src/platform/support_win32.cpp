#include "platform/support_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/calls_win32.h"

int error_from_win32(DWORD error) {
  // No failure should leave ERROR_SUCCESS; one that does is told as EIO.
  return error == ERROR_SUCCESS ? EIO : -static_cast<int>(error & 0x7FFFFFFF);
}

DWORD win32_code_of(int error) {
  return error < 0 ? static_cast<DWORD>(-error) : 0;
}

bool fail_from_win32() {
  errno = error_from_win32(GetLastError());
  return false;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return FileId{
      true, information.dwVolumeSerialNumber,
      static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
}

std::size_t write_whole(HANDLE file, const void* bytes, std::size_t size,
                        const std::uint64_t* offset) {
  const auto* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    if (offset != nullptr) {
      const std::uint64_t where = *offset + done;
      at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    const auto chunk = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
    DWORD written = 0;
    if (win32_calls.WriteFile(file, next + done, chunk, &written,
                              offset != nullptr ? &at : nullptr) == 0) {
      (void)fail_from_win32();
      break;
    }
    if (written == 0) {  // a full disk takes no more and says nothing else
      errno = error_from_win32(ERROR_DISK_FULL);
      break;
    }
    done += written;
  }
  return done;
}

HANDLE handle_of(std::FILE* stream) {
  // The C runtime gives the handle as an integer: the cast is the only way.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;  // 100 ns from 1601 to 1970

}  // namespace

FILETIME filetime_of(const FileTime& time) {
  const auto ticks = static_cast<std::uint64_t>(time.seconds * ticks_per_second +
                                                time.nanoseconds / 100 + ticks_to_1970);
  FILETIME filetime{};
  filetime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  filetime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return filetime;
}

FileTime file_time_of(const FILETIME& time) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  const auto since_1970 = static_cast<std::int64_t>(ticks) - ticks_to_1970;
  std::int64_t seconds = since_1970 / ticks_per_second;
  std::int64_t rest = since_1970 % ticks_per_second;
  if (rest < 0) {
    rest += ticks_per_second;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest) * 100};
}

namespace {

// The longest path the plain form is given in: a directory's limit
// (MAX_PATH less a file name of 8.3), below a file's.
constexpr std::size_t plain_limit = MAX_PATH - 12;

// The path, if it is too long for the plain form, in its full form with the
// \\?\ prefix (\\?\UNC\ for a share); else as it is.
std::wstring past_the_limit(std::wstring path) {
  // \\?\ and \\.\ paths are the system's own forms already.
  const bool prefixed = path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
                        (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
  if (prefixed) return path;
  const DWORD size = win32_calls.GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size <= plain_limit) return path;
  std::wstring full(size, L'\0');
  const DWORD written = win32_calls.GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::wstring wide_text(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size) != size) return std::wstring();
  wide.resize(wide.size() - 1);  // the terminator
  return wide;
}

std::wstring wide_path(const char* path) {
  return past_the_limit(wide_text(path));
}

std::string to_code_page(const wchar_t* wide, UINT code_page, bool& exact) {
  // UTF-8 takes neither WC_NO_BEST_FIT_CHARS nor a default character; an
  // unpaired surrogate is its only failure.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = utf8 ? nullptr : &used_default;
  const int size =
      WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, nullptr, used_default_out);
  if (size <= 0) {
    exact = false;
    const int loose = WideCharToMultiByte(code_page, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (loose <= 0) return "?";
    std::string text(static_cast<std::size_t>(loose), '\0');
    (void)WideCharToMultiByte(code_page, 0, wide, -1, text.data(), loose, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  (void)WideCharToMultiByte(code_page, flags, wide, -1, text.data(), size, nullptr,
                            used_default_out);
  text.resize(text.size() - 1);  // the terminator
  exact = used_default == FALSE;
  if (exact) {
    // Converting back must give the very name typed.
    const int back =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    std::wstring again(back > 0 ? static_cast<std::size_t>(back) : 0, L'\0');
    exact = back > 0 &&
            MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.c_str(), -1, again.data(),
                                back) == back &&
            again.compare(0, again.size() - 1, wide) == 0;
  }
  return text;
}

std::FILE* stream_of_handle(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    const int error = errno;
    (void)win32_calls.CloseHandle(handle);
    errno = error;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    (void)_close(fd);
    errno = error;
  }
  return stream;
}
