#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/calls_win32.h"
#include "platform/ending.h"
#include "platform/ending_win32.h"
#include "platform/new_file.h"
#include "platform/support_win32.h"

// Each system builds one of the two definitions.
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct NewFileState {
  std::FILE* stream = nullptr;  // binary, for reading and writing, unbuffered
  std::wstring temp_path;       // the temporary file
  std::wstring final_path;      // what it replaces (wide: a symbolic link's target may
                                // have no ANSI name)
  bool disposed = false;        // it goes when its handle closes, however the process ends
};

namespace {

// The directory part of a path, its last separator or drive colon included.
std::wstring directory_of(const std::wstring& path) {
  const std::size_t end = path.find_last_of(L"\\/");
  if (end != std::wstring::npos) return path.substr(0, end + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

// The path made absolute: ReplaceFileW (Wine's) takes no relative one.
std::wstring full_path_of(const std::wstring& path) {
  const DWORD size = win32_calls.GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = win32_calls.GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  return full;
}

// The drive a full path starts with ("C:", also of "\\?\C:"), "" for none
// (a share).
std::wstring drive_of(const std::wstring& full) {
  const std::size_t start = full.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
  if (full.size() < start + 2 || full[start + 1] != L':') return std::wstring();
  return full.substr(start, 2);
}

HANDLE open_to_look(const std::wstring& path) {
  return win32_calls.CreateFileW(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity of an open file; unknown where it cannot be had.
FileId id_of_open(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return win32_calls.GetFileInformationByHandle(file, &information) != 0 ? id_of(information)
                                                                         : FileId{};
}

// The path of an open file from its volume's root ("\dir\name"), which Wine
// gives past MAX_PATH where it gives no final path; "" where there is none.
std::wstring path_from_root(HANDLE file) {
  constexpr std::size_t longest = 32768;
  const std::size_t size = sizeof(FILE_NAME_INFO) + longest * sizeof(wchar_t);
  const std::unique_ptr<char[]> info(new char[size]);
  if (win32_calls.GetFileInformationByHandleEx(file, FileNameInfo, info.get(),
                                               static_cast<DWORD>(size)) == 0)
    return std::wstring();
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info.get());
  return std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

// The open file's path from its volume's root, on the drive that holds it
// (`first` tried first, then every drive there is), in the \\?\ form; ""
// where no drive's path opens this very file. The path from the root says
// nothing of the drive: Wine names a Unix link's target under its C: drive
// as readily as under Z:.
std::wstring path_on_its_drive(HANDLE file, const std::wstring& first) {
  const std::wstring from_root = path_from_root(file);
  if (from_root.empty()) return std::wstring();
  std::wstring drives(win32_calls.GetLogicalDriveStringsW(0, nullptr), L'\0');
  drives.resize(
      win32_calls.GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data()));
  std::vector<std::wstring> candidates;
  if (!first.empty()) candidates.push_back(first);
  for (std::size_t at = 0; at < drives.size();) {  // "C:\", "D:\", ... each ended by a null
    const std::size_t end = drives.find(L'\0', at);
    if (end == std::wstring::npos) break;
    if (end - at >= 2 && drives[at + 1] == L':') candidates.push_back(drives.substr(at, 2));
    at = end + 1;
  }
  for (const std::wstring& drive : candidates) {
    std::wstring path = L"\\\\?\\";
    path += drive;
    path += from_root;
    const HANDLE there = open_to_look(path);
    if (there == INVALID_HANDLE_VALUE) continue;
    const bool same = same_file(id_of_open(file), id_of_open(there));
    (void)win32_calls.CloseHandle(there);
    if (same) return path;
  }
  return std::wstring();
}

// Where a symbolic link at `path` points: the final path of the file it
// opens (asked of every existing file, as Wine shows a Unix link as a plain
// file); where the system gives none (Wine past MAX_PATH, a volume without
// a drive letter), the path on its drive that opens the same file, or, for
// a path whose last part is no link, the path itself. The path itself for a
// file not there. False, with errno, where none of them can be had: a
// replace at the path given could put the new file in the place of a link.
bool final_path_of(const std::wstring& path, std::wstring& final_path) {
  final_path = path;
  const HANDLE file = open_to_look(path);
  if (file == INVALID_HANDLE_VALUE) return true;
  std::wstring target(MAX_PATH, L'\0');
  DWORD size =
      win32_calls.GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size >= target.size()) {
    target.resize(size + 1);
    size = win32_calls.GetFinalPathNameByHandleW(file, target.data(),
                                                 static_cast<DWORD>(target.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const DWORD error = size == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
  const std::wstring on_drive =
      size == 0 ? path_on_its_drive(file, drive_of(full_path_of(path))) : L"";
  (void)win32_calls.CloseHandle(file);
  if (size > 0 && size < target.size()) {
    target.resize(size);
    final_path = target;
    return true;
  }
  if (!on_drive.empty()) {
    final_path = on_drive;
    return true;
  }
  // What Wine answers for a final path past MAX_PATH; Wine shows no link as
  // one, so there the path itself is never taken.
  const bool too_long = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER;
  const DWORD attributes = win32_calls.GetFileAttributesW(path.c_str());
  if (!too_long && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return true;
  errno = error_from_win32(too_long ? ERROR_FILENAME_EXCED_RANGE : error);
  return false;
}

// The name after the directory, for the temporary file's own name.
std::wstring name_of(const std::wstring& path) {
  return path.substr(directory_of(path).size());
}

CommitOutcome failed_from_win32() {
  (void)fail_from_win32();
  return CommitOutcome::failed;
}

bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether nothing is at the path: a look that fails otherwise (access, a
// file being deleted) says nothing of it.
bool gone(const std::wstring& path) {
  return win32_calls.GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         is_not_found(GetLastError());
}

// A look at the file seen that failed: the file deleted meanwhile is a
// change, as one put in its place is; anything else is told as it is.
CommitOutcome gone_or_failed() {
  return is_not_found(GetLastError()) ? CommitOutcome::changed : failed_from_win32();
}

// Whether the file open as `held` is the one seen (volume, index, size and
// last-write time): in_place or changed; failed, with errno, where it
// cannot be looked at.
CommitOutcome is_seen(HANDLE held, const FileSeen& seen) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (win32_calls.GetFileInformationByHandle(held, &information) == 0) return failed_from_win32();
  const FileTime modified = file_time_of(information.ftLastWriteTime);
  const bool unchanged = same_file(id_of(information), seen.id) &&
                         size_of(information) == seen.size &&
                         modified.seconds == seen.modified.seconds &&
                         modified.nanoseconds == seen.modified.nanoseconds;
  return unchanged ? CommitOutcome::in_place : CommitOutcome::changed;
}

// Scanners (the search indexer, antivirus) open a file just written for a
// moment, and a rename, a replace or an open meanwhile fails for access or
// sharing: such a failure is tried again for about a second before it is
// told, as a file held open for good is.
template <typename Call>
bool retried(Call call) {
  DWORD pause_ms = 10;
  for (DWORD waited = 0;; waited += pause_ms, pause_ms = pause_ms < 200 ? pause_ms * 2 : 200) {
    if (call()) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= 1000) {
      SetLastError(error);
      return false;
    }
    Sleep(pause_ms);
  }
}

// Whether the file's first bytes are `head`, as the file system gives them
// back through a handle of its own (a FUSE FAT driver answers a read on the
// writing one from what it holds, not from what it wrote): `in_place` where
// they are, `read_back_differs` where not, `failed` with errno where they
// cannot be read.
CommitOutcome read_back(const std::wstring& path, const void* head, std::size_t head_size) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!retried([&] {
        file = win32_calls.CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
      })) {
    (void)fail_from_win32();
    return CommitOutcome::failed;
  }
  std::unique_ptr<char[]> back(new char[head_size]);
  DWORD got = 0;
  const bool read =
      win32_calls.ReadFile(file, back.get(), static_cast<DWORD>(head_size), &got, nullptr) != 0;
  const DWORD error = GetLastError();
  (void)win32_calls.CloseHandle(file);
  if (!read) {
    errno = error_from_win32(error);
    return CommitOutcome::failed;
  }
  return got == head_size && std::memcmp(back.get(), head, head_size) == 0
             ? CommitOutcome::in_place
             : CommitOutcome::read_back_differs;
}

// The access and last-write times of the file at `path`, through a handle
// of its own (which a FUSE file system answers anew). False, with errno,
// when they cannot be had.
bool times_now(const std::wstring& path, FILETIME& accessed, FILETIME& written) {
  const HANDLE file = win32_calls.CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_from_win32();
  const bool read = win32_calls.GetFileTime(file, nullptr, &accessed, &written) != 0;
  const DWORD error = GetLastError();
  (void)win32_calls.CloseHandle(file);
  if (read) return true;
  errno = error_from_win32(error);
  return false;
}

// Sets the file's times at `path` and flushes them to the disk, where it
// may be written (a read-only file is opened for its attributes alone, and
// its times stand as set). False, with errno, on failure.
bool set_times_again(const std::wstring& path, const FILETIME& accessed, const FILETIME& written) {
  const DWORD attributes = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  const auto open = [&path](DWORD access) {
    return win32_calls.CreateFileW(path.c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(attributes | GENERIC_WRITE);
  const bool flushable = file != INVALID_HANDLE_VALUE;
  if (!flushable) file = open(attributes);
  if (file == INVALID_HANDLE_VALUE) return fail_from_win32();
  const bool set = win32_calls.SetFileTime(file, nullptr, &accessed, &written) != 0 &&
                   (!flushable || win32_calls.FlushFileBuffers(file) != 0);
  const DWORD error = GetLastError();
  (void)win32_calls.CloseHandle(file);
  if (set) return true;
  errno = error_from_win32(error);
  return false;
}

// Some file systems (FAT through FUSE, under Wine) give a file the moment of
// its rename as its last-write time. Once in place, the time is looked at
// again; where it is not the time set (to the second, what every file system
// holds), it is set again, with the access time as it is, flushed, and
// looked at once more. Returns the error number of what did not take
// (ERROR_NOT_SUPPORTED where it was set and not kept), 0 for none.
int time_kept_in_place(const std::wstring& path, const FileTime& time) {
  FILETIME accessed{};
  FILETIME written{};
  if (!times_now(path, accessed, written)) return errno;
  if (file_time_of(written).seconds == time.seconds) return 0;
  if (!set_times_again(path, accessed, filetime_of(time)) || !times_now(path, accessed, written))
    return errno;
  return file_time_of(written).seconds == time.seconds ? 0 : error_from_win32(ERROR_NOT_SUPPORTED);
}

// The temporary file moved to the final path, where nothing is.
bool move_into_place(const NewFileState& file) {
  return retried([&] {
    return win32_calls.MoveFileExW(file.temp_path.c_str(), file.final_path.c_str(),
                                   MOVEFILE_WRITE_THROUGH) != 0;
  });
}

// A new file goes only where still nothing is.
CommitOutcome put_new(const NewFileState& file) {
  if (win32_calls.GetFileAttributesW(file.final_path.c_str()) != INVALID_FILE_ATTRIBUTES)
    return CommitOutcome::appeared;
  if (move_into_place(file)) return CommitOutcome::in_place;
  const DWORD error = GetLastError();
  errno = error_from_win32(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CommitOutcome::appeared
                                                                     : CommitOutcome::failed;
}

// Whether the path still holds the file seen. Held open elsewhere without
// delete sharing, it cannot be replaced: found out before ReplaceFileW,
// which may leave a file of its own behind then.
CommitOutcome still_seen(const NewFileState& file, const FileSeen& seen) {
  CommitOutcome outcome = CommitOutcome::failed;
  const bool opened = retried([&] {
    const HANDLE held =
        win32_calls.CreateFileW(file.final_path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    outcome = is_seen(held, seen);
    const int error = errno;
    (void)win32_calls.CloseHandle(held);
    errno = error;
    return true;
  });
  return opened ? outcome : gone_or_failed();
}

// Puts the temporary file in place of the final one: where nothing was
// seen, only where still nothing is; else over the file seen, while the
// path still holds it, with ReplaceFileW, which keeps its security,
// attributes, streams and creation time. The attributes are set again all
// the same, as not every implementation keeps them, and a read-only file is
// replaced and stays so. A replace that fails once the old file is gone
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT: "the replaced file no longer exists
// and the replacement file exists under its original name", or nothing at
// all at its path) is finished with a rename that replaces nothing; from
// there on no failure removes the new file (kept_apart). `half_way` gets the
// error of a replace so finished: the new file is in place without what
// ReplaceFileW keeps.
CommitOutcome put_in_place(const NewFileState& file, const FileSeen& seen, int& half_way) {
  if (!seen.present) return put_new(file);
  const DWORD attributes = win32_calls.GetFileAttributesW(file.final_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return gone_or_failed();
  const CommitOutcome checked = still_seen(file, seen);
  if (checked != CommitOutcome::in_place) return checked;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      win32_calls.SetFileAttributesW(
          file.final_path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0)
    return failed_from_win32();
  CommitOutcome outcome = CommitOutcome::in_place;
  if (!retried([&] {
        return win32_calls.ReplaceFileW(file.final_path.c_str(), file.temp_path.c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
      })) {
    DWORD error = GetLastError();
    outcome = CommitOutcome::failed;
    const bool old_gone = error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                          error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || gone(file.final_path);
    if (old_gone) {
      half_way = error_from_win32(error);
      outcome = move_into_place(file) ? CommitOutcome::in_place : CommitOutcome::kept_apart;
      if (outcome == CommitOutcome::kept_apart) error = GetLastError();
    }
    errno = error_from_win32(error);
  }
  // Not on whatever may have taken the name of a file kept apart.
  if (outcome != CommitOutcome::kept_apart)
    (void)win32_calls.SetFileAttributesW(file.final_path.c_str(), attributes);
  return outcome;
}

// Sets or clears the delete disposition of the open temporary file.
bool dispose(HANDLE handle, bool on_close) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on_close ? TRUE : FALSE;
  return win32_calls.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                sizeof disposition) != 0;
}

}  // namespace

// cppcheck-suppress constParameter ; the state it points to changes
bool write_new_file(NewFile& file, const void* bytes, std::size_t size) {
  return write_whole(handle_of(file.state->stream), bytes, size, nullptr) == size;
}

// cppcheck-suppress constParameter ; the state it points to changes
bool write_new_file_head(NewFile& file, const void* bytes, std::size_t size) {
  const std::uint64_t start = 0;
  return write_whole(handle_of(file.state->stream), bytes, size, &start) == size;
}

NewFile::NewFile() : state(new NewFileState) {}

NewFile::~NewFile() {
  discard_new_file(*this);
}

CreateOutcome create_new_file(const char* path, const FileSeen& seen, NewFile& new_file) {
  // The file seen is looked at again where it is replaced: a final path is
  // that of the file a link opens, never a name other than its own.
  (void)seen;
  NewFileState& file = *new_file.state;
  std::wstring final_path;
  if (!final_path_of(wide_path(path), final_path)) return CreateOutcome::failed;
  file.final_path = full_path_of(final_path);
  const std::wstring directory = directory_of(file.final_path);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Says whose it is: ".pack.bin.piecepack-PID-TICKS.tmp", the container's
    // name shortened to keep it within a file name's 255 characters.
    const std::wstring suffix = L".piecepack-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount() + attempt) + L".tmp";
    const std::wstring own = name_of(file.final_path).substr(0, 255 - 1 - suffix.size());
    std::wstring name = directory;
    name.append(L".").append(own).append(suffix);
    // No interrupt falls between making the file and noting it for removal:
    // one that comes meanwhile ends the run right after, the file noted.
    hold_interrupts();
    const HANDLE handle = win32_calls.CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      let_interrupts_through();
      if (interrupted()) end_interrupted();
      if (error == ERROR_FILE_EXISTS) continue;
      SetLastError(error);
      (void)fail_from_win32();
      return CreateOutcome::failed;
    }
    file.temp_path = name;
    note_unfinished_new_file(name);
    // Deleted when its handle closes, also when the process is killed
    // (taskkill /f; Wine's SIGTERM and SIGHUP, which skip console handlers):
    // cleared only just before the file is put in place.
    file.disposed = dispose(handle, true);
    let_interrupts_through();
    if (interrupted()) end_interrupted();
    file.stream = stream_of_handle(handle, _O_RDWR, "wb");
    if (file.stream == nullptr) {
      const int error = errno;
      discard_new_file(new_file);
      errno = error;
      return CreateOutcome::failed;
    }
    (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
    return CreateOutcome::created;
  }
  errno = error_from_win32(ERROR_FILE_EXISTS);
  return CreateOutcome::failed;
}

// cppcheck-suppress constParameter ; the state it points to changes
Commit commit_new_file(NewFile& new_file, const FileSeen& seen, const FileTime& modified,
                       const void* head, std::size_t head_size) {
  NewFileState& file = *new_file.state;
  Commit commit;
  const HANDLE handle = handle_of(file.stream);
  if (std::fflush(file.stream) != 0) {
    commit.error = errno;
    return commit;
  }
  // A time the file system cannot hold is told; the file goes in place.
  if (!set_last_write_time(file.stream, modified)) commit.time_error = errno;
  if (win32_calls.FlushFileBuffers(handle) == 0) {
    commit.error = error_from_win32(GetLastError());
    return commit;
  }
  // From here until it is in place (or cannot be), an interrupt waits: the
  // old file may be gone for a moment, and the new one must not go with it.
  const InterruptsHeld held;
  if (file.disposed && !dispose(handle, false)) {
    commit.error = error_from_win32(GetLastError());
    return commit;
  }
  file.disposed = false;
  // Its first bytes read back once it is closed: no other handle opens it
  // while it is open (it shares only its deletion) or to be deleted.
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  commit.outcome = closed != 0 ? CommitOutcome::failed : read_back(file.temp_path, head, head_size);
  if (commit.outcome == CommitOutcome::in_place)
    commit.outcome = put_in_place(file, seen, commit.half_way_error);
  if (commit.outcome != CommitOutcome::in_place) commit.error = errno;
  if (commit.outcome == CommitOutcome::in_place && commit.time_error == 0)
    commit.time_error = time_kept_in_place(file.final_path, modified);
  if (commit.outcome != CommitOutcome::in_place && commit.outcome != CommitOutcome::kept_apart)
    return commit;  // discarded by the caller
  // In place, or the only copy left: never removed from here on.
  clear_unfinished_new_file();
  if (commit.outcome == CommitOutcome::kept_apart) {
    bool exact = false;
    commit.temporary = to_code_page(file.temp_path.c_str(), CP_ACP, exact);
  }
  file.temp_path.clear();
  return commit;
}

void discard_new_file(NewFile& new_file) {
  NewFileState& file = *new_file.state;
  if (file.stream != nullptr) (void)std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temp_path.empty()) (void)win32_calls.DeleteFileW(file.temp_path.c_str());
  clear_unfinished_new_file();
  file.temp_path.clear();
}
