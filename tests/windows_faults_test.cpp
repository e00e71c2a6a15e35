// The three runs when a Win32 call fails, as Windows fails it and Wine
// never does: each call of the platform's table in turn, put in its entry's
// place, with the error Windows gives there. For each: the status, the one
// line with the system's text, the old container as it was (or the new one
// in place where the page says so), no temporary file left, a failed piece
// removed or told.
//
// Out of reach of the table, and so of this test: what the C runtime does
// itself (fclose's CloseHandle of a piece or of the new container, once
// written), and what only real Windows shows: an interrupt inside
// ReplaceFileW (done by Wine's server), a console closed during a run, a
// scanner that holds a file for good (tried here as a call that fails for
// sharing each time).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "container/code_page.h"
#include "extract.h"
#include "list.h"
#include "pack.h"
#include "platform/calls_win32.h"
#include "platform/support_win32.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// An entry's failing stand-in: the calls `when` picks fail with `error`
// and `failure`; the others are the system's.
template <auto Entry>
struct Failing;
template <typename R, typename... A, R (*Win32Calls::*Entry)(A...)>
struct Failing<Entry> {
  static inline std::function<bool(A...)> when;
  static inline DWORD error = 0;
  static inline R failure{};
  static R WINAPI call(A... arguments) {
    if (when(arguments...)) {
      SetLastError(error);
      return failure;
    }
    return (Win32Calls{}.*Entry)(arguments...);
  }
};

// One entry failed on the calls its test picks: each one (0), or from the
// `nth` of them on (from 1; -1: the last one a good run makes, -2: the
// first one past those), as a call that fails again when it is tried again.
struct Injection {
  std::function<void(int nth)> install;
  std::function<int()> picked;  // the calls picked since the install
  int nth = 0;
};

template <auto Entry, typename Picks, typename Failure>
Injection fail(DWORD error, Picks picks, Failure failure, int nth = 0) {
  using Stand_in = Failing<Entry>;
  auto count = std::make_shared<int>(0);
  Injection injection;
  injection.nth = nth;
  injection.install = [=](int from) {
    const int resolved = from == 0 ? 1 : from;
    *count = 0;
    Stand_in::when = [=](auto... arguments) {
      if (!picks(arguments...)) return false;
      ++*count;
      return *count >= resolved;
    };
    Stand_in::error = error;
    Stand_in::failure = failure;
    win32_calls.*Entry = &Stand_in::call;
  };
  injection.picked = [count] { return *count; };
  return injection;
}

// The pieces' files on a volume of their own, new at each install: a time
// set there is looked at again once, as on any volume the run meets first.
DWORD own_volume = 0x5EED0000;
BOOL WINAPI on_a_volume_of_its_own(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information);

bool ends_with(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The calls on a path whose last part is `name` (or, with `anywhere`, that
// holds it anywhere).
auto at_path(const std::wstring& name, bool anywhere = false) {
  return [name, anywhere](LPCWSTR path, auto...) {
    const std::wstring text = path != nullptr ? path : L"";
    return anywhere ? text.find(name) != std::wstring::npos
                    : text == name || ends_with(text, L"\\" + name);
  };
}

// The calls on a handle of a file whose last part is `name` (or that holds it).
auto on_file(const std::wstring& name, bool anywhere = false) {
  return [name, anywhere](HANDLE handle, auto...) {
    wchar_t path[1024];
    const DWORD size = GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
    return size > 0 && size < 1024 && at_path(name, anywhere)(path);
  };
}

auto every_call() {
  return [](auto...) { return true; };
}

BOOL WINAPI on_a_volume_of_its_own(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  const BOOL got = GetFileInformationByHandle(handle, information);
  if (got != 0 && on_file(L"c_0", true)(handle)) information->dwVolumeSerialNumber = own_volume;
  return got;
}

// The pieces on a volume the run has not met: an injection that fails nothing.
Injection pieces_on_a_new_volume() {
  Injection injection;
  injection.install = [](int) {
    ++own_volume;
    win32_calls.GetFileInformationByHandle = on_a_volume_of_its_own;
  };
  injection.picked = [] { return 1; };
  return injection;
}

// The system's text for a Win32 error, as the runs tell it.
std::string text(DWORD code) {
  return system_error_text(error_from_win32(code));
}

enum class Runs { split, list, pack, pack_own };

struct File {
  std::string name;
  std::string bytes;
  bool operator==(const File& other) const { return name == other.name && bytes == other.bytes; }
};
using Files = std::vector<File>;
void PrintTo(const File& file, std::ostream* out) {
  *out << file.name << " (" << file.bytes.size() << " bytes)";
}

std::string container_of(const std::vector<int>& sizes, const std::string& data) {
  std::string bytes;
  const auto word = [&bytes](int value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  };
  word(static_cast<int>(sizes.size()));
  for (const int size : sizes) word(size);
  return bytes + data;
}

// What the pack cases start from, and what a pack makes of it.
const std::string old_container = container_of({2}, "ok");
const std::string new_container = container_of({3}, "new");
const Files to_pack = {{"c.bin", old_container}, {"piece", "new"}};
const Files packed = {{"c.bin", new_container}, {"piece", "new"}};
// And the split cases.
const std::string split_container = container_of({1, 2, 3}, "abbccc");
const Files to_split = {{"c.bin", split_container}};
Files split_but(const std::string& missing) {
  Files files = {
      {"c.bin", split_container}, {"c_01.bin", "a"}, {"c_02.bin", "bb"}, {"c_03.bin", "ccc"}};
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&missing](const File& file) { return file.name == missing; }),
              files.end());
  return files;
}
Files with_piece(const std::string& name, const std::string& bytes) {
  Files files = split_but("");
  for (File& file : files)
    if (file.name == name) file.bytes = bytes;
  return files;
}

// A container past one block of reading (256 KiB): ten pieces of 32767
// bytes, the first seven and 32753 bytes of the eighth in its first block,
// where a read error stops the split (and piece 8 goes).
std::string big_data() {
  std::string data(10 * 32767, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  return data;
}
const std::string big_container = container_of(std::vector<int>(10, 32767), big_data());
Files split_to_piece_7() {
  Files files = {{"c.bin", big_container}};
  for (int number = 1; number <= 7; ++number)
    files.push_back({"c_0" + std::to_string(number) + ".bin",
                     big_data().substr(static_cast<std::size_t>(number - 1) * 32767, 32767)});
  return files;
}

struct FaultCase {
  std::string label;
  Runs run;
  Files before;
  std::vector<Injection> faults;
  int status;
  std::string err;
  Files after;
  bool read_only = false;  // c.bin is read-only before the run
  std::string out_ends;    // what standard output ends with, where it is looked at
};

class WindowsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    root_ = std::string(temp) + "piecesplit-faults-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, home_), 0u);
  }
  void TearDown() override {
    win32_calls = Win32Calls{};
    (void)SetCurrentDirectoryA(home_);
    clear(dir_);
    (void)RemoveDirectoryA(dir_.c_str());
    for (const char* name : {"out.txt", "err.txt"})
      (void)DeleteFileA((root_ + "\\" + name).c_str());
    (void)RemoveDirectoryA(root_.c_str());
  }

  // Lines as the cases write them: CR LF as LF.
  static std::string as_lf(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
      text.erase(at, 1);
    return text;
  }

  // A fresh directory for a case, made the current one, with its files.
  void start(const FaultCase& c) {
    (void)SetCurrentDirectoryA(home_);
    clear(dir_);
    (void)RemoveDirectoryA(dir_.c_str());
    dir_ = root_ + "\\" + std::to_string(++cases_);
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
    for (const File& file : c.before) write(file);
    if (c.read_only) ASSERT_TRUE(SetFileAttributesA("c.bin", FILE_ATTRIBUTE_READONLY));
  }

  static void write(const File& file) {
    const HANDLE handle = CreateFileA(file.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file.name;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, file.bytes.data(), static_cast<DWORD>(file.bytes.size()),
                          &written, nullptr));
    (void)CloseHandle(handle);
  }
  static std::string read(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "(none)";
    std::string bytes(1 << 20, '\0');
    DWORD got = 0;
    (void)ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    (void)CloseHandle(handle);
    bytes.resize(got);
    return bytes;
  }
  // The files of the case's directory, by name.
  Files files() const {
    Files found;
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA((dir_ + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") found.push_back({name, read(dir_ + "\\" + name)});
    } while (FindNextFileA(search, &entry));
    (void)FindClose(search);
    std::sort(found.begin(), found.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    return found;
  }
  static void clear(const std::string& dir) {
    if (dir.empty()) return;
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::string path = dir + "\\" + entry.cFileName;
      (void)SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      (void)DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &entry));
    (void)FindClose(search);
  }

  // Runs the case's run with standard output and error in files of their own.
  int run(Runs which) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    const int saved_out = _dup(1);
    const int saved_err = _dup(2);
    const int out =
        _open((root_ + "\\out.txt").c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    const int err =
        _open((root_ + "\\err.txt").c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    (void)_dup2(out, 1);
    (void)_dup2(err, 2);
    const CodePage code_page = single_byte_code_page();
    int status = -1;
    switch (which) {
      case Runs::split:
        set_program_name("piecesplit");
        status = extract_container("c.bin", code_page);
        break;
      case Runs::list:
        set_program_name("piecelist");
        status = list_container("c.bin", code_page, stdout);
        break;
      case Runs::pack:
        set_program_name("piecepack");
        status = pack_container("c.bin", {"piece"}, code_page);
        break;
      case Runs::pack_own:
        set_program_name("piecepack");
        status = pack_container("c.bin", {}, code_page);
        break;
    }
    (void)std::fflush(stdout);
    (void)_dup2(saved_out, 1);
    (void)_dup2(saved_err, 2);
    for (const int fd : {out, err, saved_out, saved_err}) (void)_close(fd);
    out_ = as_lf(read(root_ + "\\out.txt"));
    err_ = as_lf(read(root_ + "\\err.txt"));
    return status;
  }

  // Runs the case: once without its faults where one of them fails the
  // last call a good run makes, to count them; then with its faults.
  int run_with_faults(FaultCase& c) {
    std::vector<int> nth(c.faults.size());
    std::transform(c.faults.begin(), c.faults.end(), nth.begin(),
                   [](const Injection& fault) { return fault.nth; });
    if (std::any_of(nth.begin(), nth.end(), [](int n) { return n < 0; })) {
      for (const Injection& fault : c.faults) fault.install(INT_MAX);
      (void)run(c.run);
      win32_calls = Win32Calls{};
      for (std::size_t i = 0; i < nth.size(); ++i)
        if (nth[i] < 0) nth[i] = c.faults[i].picked() + (nth[i] == -2 ? 1 : 0);
      start(c);
    }
    for (std::size_t i = 0; i < nth.size(); ++i) c.faults[i].install(nth[i]);
    const int status = run(c.run);
    win32_calls = Win32Calls{};
    for (std::size_t i = 0; i < nth.size(); ++i)
      EXPECT_GT(c.faults[i].picked(), 0) << "fault " << i << " met no call";
    return status;
  }

  std::string root_;
  std::string dir_;
  char home_[MAX_PATH] = {};
  int cases_ = 0;
  std::string out_;
  std::string err_;
};

constexpr auto create_file = &Win32Calls::CreateFileW;
constexpr auto read_file = &Win32Calls::ReadFile;
constexpr auto write_file = &Win32Calls::WriteFile;
constexpr auto set_information = &Win32Calls::SetFileInformationByHandle;
constexpr auto get_information = &Win32Calls::GetFileInformationByHandle;
constexpr auto get_attributes = &Win32Calls::GetFileAttributesW;

TEST_F(WindowsFaults, EachFailingCallIsToldAndLeavesWhatThePageSays) {
  const HANDLE no_handle = INVALID_HANDLE_VALUE;
  const std::string in_place = "cannot put the new container in place: ";
  const std::string pack_line = "piecepack: 'c.bin': ";
  const auto temporary = [] { return on_file(L".c.bin.piecepack-", true); };
  // The disposition that makes the temporary file go with its handle: set
  // once it is made, cleared just before it is put in place.
  const auto disposition = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, auto...) {
    return kind == FileDispositionInfo;
  };
  // The look at the old container just before the replace: opened to be deleted.
  const auto last_look = [](LPCWSTR path, DWORD access, auto...) {
    return (access & DELETE) != 0 && at_path(L"c.bin")(path);
  };
  FaultCase cases[] = {
      // piecepack
      {"a piece that cannot be opened",
       Runs::pack,
       to_pack,
       {fail<create_file>(ERROR_ACCESS_DENIED, at_path(L"piece"), no_handle)},
       2,
       "piecepack: 'piece': cannot open piece: " + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack},
      {"a piece another program has locked a part of",
       Runs::pack,
       to_pack,
       {fail<read_file>(ERROR_LOCK_VIOLATION, on_file(L"piece"), FALSE)},
       2,
       "piecepack: 'piece': cannot read piece: " + text(ERROR_LOCK_VIOLATION) + "\n",
       to_pack},
      {"no temporary file can be made",
       Runs::pack,
       to_pack,
       {fail<create_file>(ERROR_ACCESS_DENIED, at_path(L".c.bin.piecepack-", true), no_handle)},
       2,
       pack_line + "cannot create a temporary file beside it: " + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack},
      {"a full disk",
       Runs::pack,
       to_pack,
       {fail<write_file>(ERROR_DISK_FULL, temporary(), FALSE)},
       2,
       pack_line + "write failed: " + text(ERROR_DISK_FULL) + "\n",
       to_pack},
      {"a full disk where the temporary file cannot be deleted: it goes with its handle",
       Runs::pack,
       to_pack,
       {fail<write_file>(ERROR_DISK_FULL, temporary(), FALSE),
        fail<&Win32Calls::DeleteFileW>(ERROR_ACCESS_DENIED, at_path(L".c.bin.piecepack-", true),
                                       FALSE)},
       2,
       pack_line + "write failed: " + text(ERROR_DISK_FULL) + "\n",
       to_pack},
      {"the read back",
       Runs::pack,
       to_pack,
       {fail<read_file>(ERROR_IO_DEVICE, temporary(), FALSE)},
       2,
       pack_line + in_place + text(ERROR_IO_DEVICE) + "\n",
       to_pack},
      {"the flush to the disk",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::FlushFileBuffers>(ERROR_DISK_FULL, temporary(), FALSE)},
       2,
       pack_line + in_place + text(ERROR_DISK_FULL) + "\n",
       to_pack},
      {"the disposition cannot be cleared",
       Runs::pack,
       to_pack,
       {fail<set_information>(ERROR_NOT_SUPPORTED, disposition, FALSE, 2)},
       2,
       pack_line + in_place + text(ERROR_NOT_SUPPORTED) + "\n",
       to_pack},
      // A file system that takes no disposition: the pack goes on.
      {"no disposition at all",
       Runs::pack,
       to_pack,
       {fail<set_information>(ERROR_INVALID_PARAMETER, disposition, FALSE)},
       0,
       "",
       packed},
      {"a time the file system refuses",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::SetFileTime>(ERROR_INVALID_PARAMETER, temporary(), FALSE)},
       2,
       pack_line + "cannot set time: " + text(ERROR_INVALID_PARAMETER) +
           ": the new container is in place\n",
       packed},
      // The first bytes read back through a handle of their own, which a
      // scanner holds for good; once in place, its time looked at again.
      {"the read back's own open, held for good",
       Runs::pack,
       to_pack,
       {fail<create_file>(ERROR_SHARING_VIOLATION, at_path(L".c.bin.piecepack-", true), no_handle,
                          2)},
       2,
       pack_line + in_place + text(ERROR_SHARING_VIOLATION) + "\n",
       to_pack},
      {"the time in place, not to be looked at",
       Runs::pack,
       to_pack,
       {fail<create_file>(ERROR_ACCESS_DENIED, at_path(L"c.bin"), no_handle, -1)},
       2,
       pack_line + "cannot set time: " + text(ERROR_ACCESS_DENIED) +
           ": the new container is in place\n",
       packed},
      {"the time in place, not to be read",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::GetFileTime>(ERROR_INVALID_FUNCTION, on_file(L"c.bin"), FALSE, -1)},
       2,
       pack_line + "cannot set time: " + text(ERROR_INVALID_FUNCTION) +
           ": the new container is in place\n",
       packed},
      {"the last look, held for good",
       Runs::pack,
       to_pack,
       {fail<create_file>(ERROR_SHARING_VIOLATION, last_look, no_handle)},
       2,
       pack_line + in_place + text(ERROR_SHARING_VIOLATION) + "\n",
       to_pack},
      {"the last look at what the file is",
       Runs::pack,
       to_pack,
       {fail<get_information>(ERROR_INVALID_FUNCTION, on_file(L"c.bin"), FALSE, -1)},
       2,
       pack_line + in_place + text(ERROR_INVALID_FUNCTION) + "\n",
       to_pack},
      {"the last look at its attributes",
       Runs::pack,
       to_pack,
       {fail<get_attributes>(ERROR_ACCESS_DENIED, at_path(L"c.bin"), INVALID_FILE_ATTRIBUTES, -1)},
       2,
       pack_line + in_place + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack},
      {"a read-only container that stays so",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::SetFileAttributesW>(ERROR_ACCESS_DENIED, at_path(L"c.bin"), FALSE)},
       2,
       pack_line + in_place + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack,
       true},
      {"the replace, held for good",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::ReplaceFileW>(ERROR_ACCESS_DENIED, every_call(), FALSE)},
       2,
       pack_line + in_place + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack},
      // ... and where the old one cannot be looked at then, it is not taken for gone.
      {"the replace, held for good, the old file not to be looked at",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::ReplaceFileW>(ERROR_ACCESS_DENIED, every_call(), FALSE),
        fail<get_attributes>(ERROR_ACCESS_DENIED, at_path(L"c.bin"), INVALID_FILE_ATTRIBUTES, -2)},
       2,
       pack_line + in_place + text(ERROR_ACCESS_DENIED) + "\n",
       to_pack},
      {"the replace, the old file not removed",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::ReplaceFileW>(ERROR_UNABLE_TO_REMOVE_REPLACED, every_call(), FALSE)},
       2,
       pack_line + in_place + text(ERROR_UNABLE_TO_REMOVE_REPLACED) + "\n",
       to_pack},
      {"the move where nothing was",
       Runs::pack,
       {{"piece", "new"}},
       {fail<&Win32Calls::MoveFileExW>(ERROR_ACCESS_DENIED, every_call(), FALSE)},
       2,
       pack_line + in_place + text(ERROR_ACCESS_DENIED) + "\n",
       {{"piece", "new"}}},
      // Where the system gives no final path (Wine past MAX_PATH, a volume
      // without a drive letter): the path from the volume's root on its
      // drive, or the path itself, which is no link.
      {"no final path",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::GetFinalPathNameByHandleW>(ERROR_PATH_NOT_FOUND, on_file(L"c.bin"), 0)},
       0,
       "",
       packed},
      {"no final path and no path from the root",
       Runs::pack,
       to_pack,
       {fail<&Win32Calls::GetFinalPathNameByHandleW>(ERROR_PATH_NOT_FOUND, on_file(L"c.bin"), 0),
        fail<&Win32Calls::GetFileInformationByHandleEx>(ERROR_INVALID_PARAMETER, on_file(L"c.bin"),
                                                        FALSE)},
       0,
       "",
       packed},
      // A directory that cannot be listed: each own piece is looked for.
      {"the own pieces' directory cannot be listed",
       Runs::pack_own,
       {{"c.bin", old_container}, {"c_01.bin", "new"}},
       {fail<&Win32Calls::FindFirstFileExW>(ERROR_ACCESS_DENIED, every_call(), no_handle)},
       0,
       "",
       {{"c.bin", new_container}, {"c_01.bin", "new"}}},

      // piecesplit
      {"a piece that cannot be created",
       Runs::split,
       to_split,
       {fail<create_file>(ERROR_ACCESS_DENIED, at_path(L"c_02.bin"), no_handle)},
       2,
       "piecesplit: 'c_02.bin': cannot create piece: " + text(ERROR_ACCESS_DENIED) + "\n",
       split_but("c_02.bin")},
      {"a piece on a full disk",
       Runs::split,
       to_split,
       {fail<write_file>(ERROR_DISK_FULL, on_file(L"c_02.bin"), FALSE)},
       2,
       "piecesplit: 'c_02.bin': write failed: " + text(ERROR_DISK_FULL) +
           ": the piece is removed\n",
       split_but("c_02.bin")},
      {"a piece on a full disk that cannot be removed",
       Runs::split,
       to_split,
       {fail<write_file>(ERROR_DISK_FULL, on_file(L"c_02.bin"), FALSE),
        fail<&Win32Calls::DeleteFileW>(ERROR_ACCESS_DENIED, at_path(L"c_02.bin"), FALSE)},
       2,
       "piecesplit: 'c_02.bin': write failed: " + text(ERROR_DISK_FULL) +
           ": it cannot be removed: " + text(ERROR_ACCESS_DENIED) + ": it holds 0 of 2 bytes\n",
       with_piece("c_02.bin", "")},
      // Where the piece's own name cannot be told, it is not removed, and not
      // called a link either.
      {"a piece on a full disk whose name cannot be told its own",
       Runs::split,
       to_split,
       {fail<write_file>(ERROR_DISK_FULL, on_file(L"c_02.bin"), FALSE),
        fail<&Win32Calls::GetFinalPathNameByHandleW>(ERROR_NOT_ENOUGH_MEMORY, on_file(L"c_02.bin"),
                                                     0)},
       2,
       "piecesplit: 'c_02.bin': write failed: " + text(ERROR_DISK_FULL) +
           ": it cannot be removed: " + text(ERROR_NOT_ENOUGH_MEMORY) + ": it holds 0 of 2 bytes\n",
       with_piece("c_02.bin", "")},
      // Another program has the old piece mapped: it cannot be cut.
      {"an old piece that cannot be cut",
       Runs::split,
       {{"c.bin", split_container}, {"c_02.bin", "old bytes"}},
       {fail<set_information>(ERROR_USER_MAPPED_FILE, on_file(L"c_02.bin"), FALSE)},
       2,
       "piecesplit: 'c_02.bin': write failed: " + text(ERROR_USER_MAPPED_FILE) +
           ": the piece is removed\n",
       split_but("c_02.bin")},
      // The first time set on a volume is read back, to see that it took
      // (on a piece that was there: a new one's volume is not asked).
      {"a time set that cannot be read back",
       Runs::split,
       {{"c.bin", split_container}, {"c_01.bin", "old"}},
       {pieces_on_a_new_volume(),
        fail<&Win32Calls::GetFileTime>(ERROR_ACCESS_DENIED, on_file(L"c_01.bin"), FALSE)},
       2,
       "piecesplit: 'c_01.bin': cannot set time: " + text(ERROR_ACCESS_DENIED) + "\n",
       split_but("")},
      // A bad sector inside piece 8, past the first block.
      {"a read error inside a piece",
       Runs::split,
       {{"c.bin", big_container}},
       {fail<read_file>(ERROR_CRC, on_file(L"c.bin"), FALSE, 2)},
       2,
       "piecesplit: 'c.bin': read error in piece 8: " + text(ERROR_CRC) +
           ": 'c_08.bin' is removed\n",
       split_to_piece_7()},
      // The container's time that cannot be read: the pieces are written all
      // the same, with the time they are written at.
      {"a container whose time cannot be read",
       Runs::split,
       to_split,
       {fail<&Win32Calls::GetFileTime>(ERROR_ACCESS_DENIED, on_file(L"c.bin"), FALSE)},
       2,
       "piecesplit: 'c.bin': cannot read its time: " + text(ERROR_ACCESS_DENIED) +
           ": the pieces keep the time they are written at\n",
       split_but("")},
      {"a time the file system refuses",
       Runs::split,
       to_split,
       {fail<&Win32Calls::SetFileTime>(ERROR_INVALID_PARAMETER, on_file(L"c_02.bin"), FALSE)},
       2,
       "piecesplit: 'c_02.bin': cannot set time: " + text(ERROR_INVALID_PARAMETER) + "\n",
       split_but("")},

      // piecelist
      {"a listing into a full disk",
       Runs::list,
       to_split,
       {fail<write_file>(ERROR_DISK_FULL, on_file(L"out.txt"), FALSE)},
       2,
       "piecelist: 'standard output': write failed: " + text(ERROR_DISK_FULL) + "\n",
       to_split},
      // The listing reads the header alone; the data region's length is the
      // file's size, its last byte read to see that it ends there.
      {"a read error in the header, listed",
       Runs::list,
       {{"c.bin", big_container}},
       {fail<read_file>(ERROR_CRC, on_file(L"c.bin"), FALSE)},
       2,
       "piecelist: 'c.bin': read error: " + text(ERROR_CRC) + "\n",
       {{"c.bin", big_container}}},
      // ... a read error at the end says nothing against the size: the split
      // meets what is among the pieces' bytes.
      {"a read error at the end, listed",
       Runs::list,
       {{"c.bin", big_container}},
       {fail<read_file>(ERROR_CRC, on_file(L"c.bin"), FALSE, 2)},
       0,
       "",
       {{"c.bin", big_container}},
       false,
       "10 pieces, 327670 bytes, 0 bytes after the last piece\n"},
      {"a listing whose reader went away",
       Runs::list,
       to_split,
       {fail<write_file>(ERROR_NO_DATA, on_file(L"out.txt"), FALSE)},
       0,
       "",
       to_split},
  };
  for (FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    start(c);
    const int status = run_with_faults(c);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(files(), c.after);
    if (!c.out_ends.empty()) {
      EXPECT_GE(out_.size(), c.out_ends.size());
      EXPECT_EQ(out_.substr(out_.size() - std::min(out_.size(), c.out_ends.size())), c.out_ends);
    }
  }
}

}  // namespace
