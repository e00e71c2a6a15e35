#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/calls_win32.h"
#include "platform/files.h"
#include "platform/support_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Paths are in the ANSI code page; the wide calls take them past MAX_PATH,
// as the C runtime's own fopen does.
HANDLE open_file(const char* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags = FILE_ATTRIBUTE_NORMAL) {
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
  return win32_calls.CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Whether an open's error says that no file is at the path: nothing there,
// or on the way to it (Wine says ERROR_DIRECTORY through a file).
bool no_file_error(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

// The identity (and size) of an open file; false for a directory.
bool identify(HANDLE file, FileId& id, std::uint64_t* size = nullptr) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (win32_calls.GetFileInformationByHandle(file, &information) == 0) return false;
  id = id_of(information);
  if (size != nullptr) *size = size_of(information);
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::FILE* open_file_for_reading(const char* path, FileId& id) {
  const HANDLE file = open_file(path, GENERIC_READ, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    errno = error_from_win32(GetLastError());
    // A directory cannot be opened this way: say what it is.
    const DWORD attributes = win32_calls.GetFileAttributesW(wide_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      errno = EISDIR;
    return nullptr;
  }
  // A disk file or a pipe; NUL, CON, COM1 and the like are character devices.
  const DWORD type = win32_calls.GetFileType(file);
  const bool wanted = (type == FILE_TYPE_DISK && identify(file, id)) || type == FILE_TYPE_PIPE;
  if (!wanted) {
    (void)win32_calls.CloseHandle(file);
    errno = type == FILE_TYPE_DISK ? EISDIR : ENODEV;
    return nullptr;
  }
  return stream_of_handle(file, _O_RDONLY, "rb");
}

namespace {

constexpr DWORD share_writing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// A new file at `path`, made by the exclusive create, which does not follow
// a symbolic link at the name (it fails: the name is there).
HANDLE create_file(const char* path) {
  return open_file(path, GENERIC_WRITE, share_writing, CREATE_NEW,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

// Opens the file at `path`, whose name is there, in place without emptying
// it, and tells what it is. Where it leads to no file, it is a symbolic link
// that leads nowhere, which is not written through (unless the name went
// meanwhile: then the file is made).
HANDLE open_existing(const char* path, const FileId& refuse, OpenedFile& result) {
  HANDLE file = open_file(path, GENERIC_WRITE, share_writing, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (no_file_error(error)) {
      file = create_file(path);
      if (file != INVALID_HANDLE_VALUE) {
        result.opening = WriteOpening::created;
        return file;
      }
      error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        result.opening = WriteOpening::dangling_link;
        return INVALID_HANDLE_VALUE;
      }
    }
    result.error = error_from_win32(error);
    return INVALID_HANDLE_VALUE;
  }
  FileId& id = result.id;
  if (win32_calls.GetFileType(file) != FILE_TYPE_DISK || !identify(file, id, &result.old_size)) {
    result.opening = WriteOpening::not_regular;
  } else if (same_file(id, refuse)) {
    result.opening = WriteOpening::refused;
  } else {
    result.opening = WriteOpening::existing;
    return file;
  }
  (void)win32_calls.CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

OpenedFile open_file_for_writing(const char* path, const FileId& refuse, bool expect_existing) {
  OpenedFile result;
  // Windows looks at what is there after any open: the careful open serves
  // a re-run alike, and the exclusive create stays first.
  (void)expect_existing;
  HANDLE file = create_file(path);
  if (file != INVALID_HANDLE_VALUE) {
    result.opening = WriteOpening::created;
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      result.error = error_from_win32(error);
      return result;
    }
    // Something is there: open it in place, without emptying it, and look at it.
    file = open_existing(path, refuse, result);
    if (file == INVALID_HANDLE_VALUE) return result;
  }
  result.stream = stream_of_handle(file, _O_WRONLY, "wb");
  if (result.stream == nullptr) {
    result.opening = WriteOpening::failed;
    result.error = errno;
    return result;
  }
  (void)std::setvbuf(result.stream, nullptr, _IONBF, 0);
  return result;
}

bool cut_file(std::FILE* stream, std::uint64_t length) {
  if (std::fflush(stream) != 0) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return win32_calls.SetFileInformationByHandle(handle_of(stream), FileEndOfFileInfo, &end,
                                                sizeof end) != 0 ||
         fail_from_win32();
}

std::size_t write_to_file(std::FILE* stream, const void* bytes, std::size_t size) {
  return write_whole(handle_of(stream), bytes, size, nullptr);
}

std::size_t read_from_file(std::FILE* stream, void* bytes, std::size_t size, int& error) {
  const HANDLE file = handle_of(stream);
  auto* next = static_cast<char*>(bytes);
  std::size_t done = 0;
  error = 0;
  while (done < size) {
    const auto chunk = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
    DWORD got = 0;
    if (win32_calls.ReadFile(file, next + done, chunk, &got, nullptr) == 0) {
      const DWORD failure = GetLastError();
      // A pipe whose writer is gone has ended, as a file ends.
      if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF)
        error = error_from_win32(failure);
      break;
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  return done;
}

std::size_t used_path_length(const char* path) {
  const std::size_t length = std::strlen(path);
  const std::wstring wide = wide_text(path);
  // Taken as it is: a \\?\ path, a path that does not convert.
  if (wide.empty() || wide.compare(0, 4, L"\\\\?\\") == 0) return length;
  std::size_t end = wide.size();
  while (end > 0 && (wide[end - 1] == L'.' || wide[end - 1] == L' ')) --end;
  // "." and "..", and a name that would be nothing, stay as they are.
  const bool nothing_left =
      end == 0 || wide[end - 1] == L'\\' || wide[end - 1] == L'/' || (end == 2 && wide[1] == L':');
  if (nothing_left || end == wide.size()) return length;
  // Dots and spaces are one byte in every ANSI code page.
  return length - (wide.size() - end);
}

bool directory_id(const char* directory, FileId& id) {
  std::string path = directory;
  if (path.empty() || path.back() == ':') path += '.';  // the current directory (of a drive)
  const std::wstring wide = wide_path(path.c_str());
  if (wide.empty()) return false;
  const HANDLE handle = win32_calls.CreateFileW(wide.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool is_directory = win32_calls.GetFileInformationByHandle(handle, &information) != 0 &&
                            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  (void)win32_calls.CloseHandle(handle);
  if (is_directory) id = id_of(information);
  return is_directory;
}

namespace {

// What is at a path, and its attributes (INVALID_FILE_ATTRIBUTES where
// they cannot be had).
PathLook look_at(const char* path, DWORD& attributes) {
  PathLook look;
  attributes = win32_calls.GetFileAttributesW(wide_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Opening a directory to write a file into it is refused as access.
    look.kind = PathKind::directory;
    look.create_error = error_from_win32(ERROR_ACCESS_DENIED);
    return look;
  }
  // Opened for no access at all, only to tell what it is.
  const HANDLE file = open_file(path, 0, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // Nothing there; where the name has attributes, they are a symbolic
    // link's own, and it leads to no file (told by look_before_writing).
    if (no_file_error(failure)) return look;
    // There, but held without sharing; not a link whose open fails (a loop
    // of links): the open's error is what writing it meets.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      look.kind = PathKind::regular;
      return look;
    }
    look.kind = PathKind::unreachable;
    look.create_error = error_from_win32(failure);
    return look;
  }
  look.kind = win32_calls.GetFileType(file) == FILE_TYPE_DISK && identify(file, look.id)
                  ? PathKind::regular
                  : PathKind::other;
  (void)win32_calls.CloseHandle(file);
  return look;
}

}  // namespace

PathLook look_at_path(const char* path) {
  DWORD attributes = 0;
  return look_at(path, attributes);
}

FileRead read_whole_file(const char* path, char* buffer, std::size_t capacity) {
  FileRead result;
  const HANDLE file = open_file(path, GENERIC_READ, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    result.error = error_from_win32(error);
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    result.outcome = missing ? FileReadOutcome::missing : FileReadOutcome::cannot_open;
    // A directory cannot be opened this way: say what it is.
    const DWORD attributes = win32_calls.GetFileAttributesW(wide_path(path).c_str());
    if (!missing && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      result.outcome = FileReadOutcome::not_regular;
    }
    return result;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (win32_calls.GetFileType(file) != FILE_TYPE_DISK) {
    result.outcome = FileReadOutcome::not_regular;
  } else if (win32_calls.GetFileInformationByHandle(file, &information) == 0) {
    result.error = error_from_win32(GetLastError());
  } else {
    result.id = id_of(information);
    result.file_size = size_of(information);
    result.modified = file_time_of(information.ftLastWriteTime);
    if (result.file_size > capacity) {
      result.outcome = FileReadOutcome::too_large;
    } else {
      // A byte more than the size is asked for: a file that reads as more
      // or fewer bytes changed while it was read.
      DWORD got = 0;
      if (win32_calls.ReadFile(file, buffer, static_cast<DWORD>(result.file_size) + 1, &got,
                               nullptr) != 0) {
        result.size = got;
        result.outcome = got == result.file_size ? FileReadOutcome::read : FileReadOutcome::changed;
      } else {
        result.error = error_from_win32(GetLastError());
      }
    }
  }
  (void)win32_calls.CloseHandle(file);
  return result;
}

bool file_size(std::FILE* stream, std::uint64_t& size) {
  LARGE_INTEGER value{};
  const HANDLE file = handle_of(stream);
  if (file == INVALID_HANDLE_VALUE || win32_calls.GetFileSizeEx(file, &value) == 0) {
    errno = file == INVALID_HANDLE_VALUE ? EBADF : error_from_win32(GetLastError());
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool regular_file_size(std::FILE* stream, std::uint64_t& size) {
  const HANDLE file = handle_of(stream);
  return file != INVALID_HANDLE_VALUE && win32_calls.GetFileType(file) == FILE_TYPE_DISK &&
         file_size(stream, size);
}

bool read_at(std::FILE* stream, std::uint64_t offset, void* bytes, std::size_t size,
             std::size_t& got) {
  got = 0;
  const HANDLE file = handle_of(stream);
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // A read at an offset moves the file pointer of a handle opened for
  // synchronous reads: it is put back, as the C runtime reads on from it.
  const LARGE_INTEGER here{};
  LARGE_INTEGER position{};
  if (win32_calls.SetFilePointerEx(file, here, &position, FILE_CURRENT) == 0)
    return fail_from_win32();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  const bool done = win32_calls.ReadFile(file, bytes, wanted, &read, &at) != 0;
  const DWORD error = done ? ERROR_SUCCESS : GetLastError();
  if (win32_calls.SetFilePointerEx(file, position, nullptr, FILE_BEGIN) == 0)
    return fail_from_win32();
  if (!done && error != ERROR_HANDLE_EOF) {
    errno = error_from_win32(error);
    return false;
  }
  got = done ? read : 0;
  return true;
}

namespace {

std::size_t ascii_at_start(const std::wstring& text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] < 0x80) ++count;
  return count;
}

std::size_t ascii_at_end(const std::wstring& text) {
  std::size_t count = 0;
  while (count < text.size() && text[text.size() - 1 - count] < 0x80) ++count;
  return count;
}

// Hands one name to `take`, as the code page spells it.
bool hand_out(const wchar_t* wide, const std::function<bool(const DirectoryName&)>& take) {
  const std::wstring name(wide);
  bool exact = false;
  const std::string spelling = to_code_page(wide, CP_ACP, exact);
  const bool spelt_exactly = exact;
  const std::string text = to_code_page(wide, CP_UTF8, exact);
  DirectoryName handed;
  handed.spelt_exactly = spelt_exactly;
  handed.text = text.c_str();
  handed.text_size = text.size();
  handed.spelling = spelling.c_str();
  handed.size = spelling.size();
  handed.ascii_head = std::min(ascii_at_start(name), spelling.size());
  handed.ascii_tail = std::min(ascii_at_end(name), spelling.size());
  return take(handed);
}

// What adding a file to the directory meets, asked of the directory opened
// for that alone (its security, as the user's open of a new file there
// would meet it); 0 where it may, or where that cannot be told.
int error_adding_a_file(const char* directory) {
  std::string path = directory;
  if (path.empty() || path.back() == ':') path += '.';  // the current directory (of a drive)
  const HANDLE handle =
      win32_calls.CreateFileW(wide_path(path.c_str()).c_str(), FILE_ADD_FILE, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    (void)win32_calls.CloseHandle(handle);
    return 0;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED ? error_from_win32(error) : 0;
}

// A path in one form, to compare two: the system's "\\?\" taken off.
std::wstring plain_path(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// Whether the file open as `file` is at `path` by that very name (`own`),
// not through a link (`other`; Wine shows a Unix link as a plain file:
// where the open file is tells it); `unknown` where either path cannot be
// had (the last error says why).
enum class OwnName { own, other, unknown };
OwnName open_by_own_name(HANDLE file, const std::wstring& path) {
  constexpr DWORD longest = 32768;
  std::wstring opened(longest, L'\0');
  std::wstring full(longest, L'\0');
  const DWORD size =
      win32_calls.GetFinalPathNameByHandleW(file, opened.data(), longest, FILE_NAME_NORMALIZED);
  if (size == 0 || size >= longest) return OwnName::unknown;
  const DWORD full_size = win32_calls.GetFullPathNameW(path.c_str(), longest, full.data(), nullptr);
  if (full_size == 0 || full_size >= longest) return OwnName::unknown;
  const std::wstring a = plain_path(opened.substr(0, size));
  const std::wstring b = plain_path(full.substr(0, full_size));
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL
             ? OwnName::own
             : OwnName::other;
}

}  // namespace

DirectoryFacts read_directory(const char* directory, std::size_t most,
                              const std::function<bool(const DirectoryName&)>& take) {
  // Every Windows volume compares names loosely (case, 8.3 short names,
  // trailing dots and spaces), and takes 255 UTF-16 units (the tools' own
  // limit too); the short names are handed out as well.
  DirectoryFacts facts;
  facts.name_too_long_error = error_from_win32(ERROR_FILENAME_EXCED_RANGE);
  WIN32_FIND_DATAW found{};
  const std::wstring wide = wide_path(directory);
  if (wide.empty() && directory[0] != '\0') return facts;  // not to be named
  facts.create_error = error_adding_a_file(directory);
  const std::wstring pattern = wide + L"*";
  const HANDLE search =
      win32_calls.FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    facts.read = GetLastError() == ERROR_FILE_NOT_FOUND;  // nothing in it (a drive's root)
    return facts;
  }
  std::size_t handed = 0;
  bool stopped = false;
  do {
    if (handed == most) {
      stopped = true;
      break;
    }
    ++handed;
    stopped = !hand_out(found.cFileName, take) ||
              (found.cAlternateFileName[0] != L'\0' && !hand_out(found.cAlternateFileName, take));
  } while (!stopped && win32_calls.FindNextFileW(search, &found) != 0);
  facts.read = !stopped && GetLastError() == ERROR_NO_MORE_FILES;
  (void)win32_calls.FindClose(search);
  return facts;
}

SystemNameMatch match_names_as_system(const std::string& a, const std::string& b) {
  const std::wstring wide_a = wide_text(a.c_str());
  const std::wstring wide_b = wide_text(b.c_str());
  if ((wide_a.empty() && !a.empty()) || (wide_b.empty() && !b.empty()))
    return SystemNameMatch::not_offered;
  return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL
             ? SystemNameMatch::same
             : SystemNameMatch::differ;
}

NameLength name_length_in(const DirectoryFacts& directory, const char* name) {
  (void)directory;
  // The tools' own limit (open_file above), in UTF-16 units: of the name
  // alone, never of its full path, which wide_path would make of a long one.
  const std::wstring wide = wide_text(name);
  if (wide.empty() && name[0] != '\0') return NameLength::unknown;
  return wide.size() > 255 ? NameLength::too_long : NameLength::fits;
}

PathLook look_before_writing(const char* path, const DirectoryFacts& directory) {
  // A read-only volume is not told apart here (Wine shows none): what is
  // there, as look_at_path sees it (and a link that leads nowhere), a
  // read-only file refused to every user, and a new file refused where the
  // directory refuses it.
  DWORD attributes = 0;
  PathLook look = look_at(path, attributes);
  const bool there = attributes != INVALID_FILE_ATTRIBUTES;
  // A name there that leads to no file: a symbolic link's own attributes
  // (Windows; Wine shows such a name neither here nor in a directory's
  // reading). Where it ends is not told.
  if (look.kind == PathKind::missing && there) look.kind = PathKind::dangling_link;
  if (look.kind == PathKind::missing) look.foreseen_write_error = directory.create_error;
  const bool read_only = there && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const int access_denied = error_from_win32(ERROR_ACCESS_DENIED);
  if (look.kind == PathKind::regular && read_only) look.foreseen_write_error = access_denied;
  // A name is replaced by a file made beside it, or renamed: the directory
  // must add one, and a read-only name (a link's own attribute) is not replaced.
  if (there) look.foreseen_rename_error = directory.create_error;
  if (there && read_only && look.foreseen_rename_error == 0)
    look.foreseen_rename_error = access_denied;
  return look;
}

int links_to_file(const char* path, std::vector<std::string>* through) {
  if (through != nullptr) through->clear();  // Windows does not say where a link leads
  const std::wstring wide = wide_path(path);
  const DWORD attributes = win32_calls.GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return 1;
  // Wine shows a Unix link as a plain file: where the open file is tells it.
  const HANDLE file = open_file(path, 0, share_all, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const OwnName name = open_by_own_name(file, wide);
  (void)win32_calls.CloseHandle(file);
  if (name == OwnName::unknown) return -1;
  return name == OwnName::own ? 0 : 1;
}

namespace {

// A name of the tool's own beside `path`, for a moment:
// ".NAME.piecesplit-PID-TICKS.tmp".
std::wstring name_beside(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/:");
  const std::size_t name = separator == std::wstring::npos ? 0 : separator + 1;
  return path.substr(0, name) + L"." + path.substr(name) + L".piecesplit-" +
         std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L".tmp";
}

bool move_over(const std::wstring& from, const std::wstring& to, int& error) {
  if (win32_calls.MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
    return true;
  error = error_from_win32(GetLastError());
  return false;
}

}  // namespace

// A new file moved over the name: a delete of a name that is a Unix link
// under Wine deletes the file it leads to.
bool replace_with_empty_file(const char* path, int& error) {
  const std::wstring wide = wide_path(path);
  const std::wstring beside = name_beside(wide);
  const HANDLE file = win32_calls.CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = error_from_win32(GetLastError());
    return false;
  }
  (void)win32_calls.CloseHandle(file);
  if (move_over(beside, wide, error)) return true;
  (void)win32_calls.DeleteFileW(beside.c_str());
  return false;
}

// Wine takes a rename onto a link to the file renamed for no rename at all,
// and says it succeeded: where `from` is still there, it goes by a name
// beside it, and back to `from` where the second step fails, so that a
// failed rename leaves the names as they were.
bool rename_name(const char* from, const char* to, int& error) {
  const std::wstring source = wide_path(from);
  const std::wstring target = wide_path(to);
  if (!move_over(source, target, error)) return false;
  if (win32_calls.GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  const std::wstring beside = name_beside(source);
  if (!move_over(source, beside, error)) return false;
  if (move_over(beside, target, error)) return true;
  int ignored = 0;
  (void)move_over(beside, source, ignored);
  return false;
}

Removal remove_by_name(const char* path, std::FILE* stream, int& error) {
  const std::wstring wide = wide_path(path);
  const DWORD attributes = win32_calls.GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = error_from_win32(GetLastError());
    return Removal::failed;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Removal::through_link;
  if (stream != nullptr) {
    // A name that cannot be told the file's own is not removed, and not told a link either.
    const OwnName name = open_by_own_name(handle_of(stream), wide);
    if (name == OwnName::other) return Removal::through_link;
    if (name == OwnName::unknown) {
      error = error_from_win32(GetLastError());
      return Removal::failed;
    }
  }
  // The piece was opened to allow this: it goes when it is closed.
  if (win32_calls.DeleteFileW(wide.c_str()) != 0) return Removal::removed;
  error = error_from_win32(GetLastError());
  return Removal::failed;
}
