// Putting a new file in place on Windows when the replace fails as only
// real Windows makes it fail: a scanner (the search indexer, antivirus)
// that holds the new file for a moment, one that holds the old file for
// good, and a ReplaceFileW that removed the old file and then could not
// move the new one to its name (ERROR_UNABLE_TO_MOVE_REPLACEMENT, which
// Wine's ReplaceFileW never gives). The call is swapped in the
// platform's table of Win32 calls; everything else is the system's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/calls_win32.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/new_file.h"

namespace {

// What the swapped call does, and how often it was called.
int calls = 0;
int sharing_violations = 0;  // the calls that fail for sharing before it works
bool intruder = false;       // a file appears at the old one's path once it is gone

BOOL WINAPI held_for_a_while(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                             LPVOID exclude, LPVOID reserved) {
  if (++calls <= sharing_violations) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

// "The replaced file no longer exists and the replacement file exists under
// its original name."
BOOL WINAPI old_gone_new_not_moved(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  ++calls;
  EXPECT_TRUE(DeleteFileW(replaced));
  if (intruder) {
    const HANDLE file = CreateFileW(replaced, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "other", 5, &written, nullptr));
    (void)CloseHandle(file);
  }
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}

// The last look before the replace (the old file opened for DELETE) and the
// move where nothing was, held the same way.
HANDLE WINAPI looked_at_while_held(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
  const std::wstring name = path;
  const bool last_look = (access & DELETE) != 0 && name.size() >= 6 &&
                         name.compare(name.size() - 6, 6, L"\\c.bin") == 0;
  if (last_look && ++calls <= sharing_violations) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

BOOL WINAPI moved_while_held(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (++calls <= sharing_violations) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

// A change made to the old file just before it is replaced: as the new one
// is flushed to the disk.
std::function<void()> change_before_the_replace;

BOOL WINAPI flushed_then_changed(HANDLE file) {
  const BOOL flushed = FlushFileBuffers(file);
  if (change_before_the_replace) change_before_the_replace();
  change_before_the_replace = nullptr;
  return flushed;
}

class WindowsReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    dir_ = std::string(temp) + "piecesplit-replace-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    write("c.bin", "old");
    calls = 0;
    sharing_violations = 0;
    intruder = false;
    change_before_the_replace = nullptr;
  }
  void TearDown() override {
    win32_calls = Win32Calls{};
    for (const std::string& name : names()) (void)DeleteFileA(path(name).c_str());
    (void)RemoveDirectoryA(dir_.c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "\\" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    const HANDLE file = CreateFileA(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    (void)CloseHandle(file);
  }
  std::string read(const std::string& file_path) const {
    const HANDLE file = CreateFileA(file_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char bytes[64];
    DWORD got = 0;
    (void)ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    (void)CloseHandle(file);
    return std::string(bytes, got);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA(path("*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileA(search, &entry));
    (void)FindClose(search);
    return found;
  }
  // Packs "new" over c.bin, as it is now (where nothing is, into its place).
  Commit pack() const {
    FileSeen seen;
    std::FILE* old = open_file_for_reading(path("c.bin").c_str(), seen.id);
    seen.present =
        old != nullptr && file_size(old, seen.size) && last_write_time(old, seen.modified);
    if (old != nullptr) (void)std::fclose(old);
    NewFile file;
    EXPECT_EQ(create_new_file(path("c.bin").c_str(), seen, file), CreateOutcome::created);
    EXPECT_TRUE(write_new_file(file, "new", 3));
    return commit_new_file(file, seen, FileTime{1'000'000'000, 0}, "new", 3);
  }

  std::string dir_;
};

TEST_F(WindowsReplace, AFileHeldForAMomentIsReplacedOnceItIsFree) {
  win32_calls.ReplaceFileW = held_for_a_while;
  sharing_violations = 3;
  const Commit commit = pack();
  EXPECT_EQ(commit.outcome, CommitOutcome::in_place);
  EXPECT_EQ(commit.half_way_error, 0);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(read(path("c.bin")), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"c.bin"});
}

// Tried for about a second, then told as a file held open for good; the old
// one stays and the new one goes.
TEST_F(WindowsReplace, AFileHeldForGoodIsToldAndKept) {
  win32_calls.ReplaceFileW = held_for_a_while;
  sharing_violations = 1000;
  const Commit commit = pack();
  EXPECT_EQ(commit.outcome, CommitOutcome::failed);
  EXPECT_GT(calls, 4);
  EXPECT_LT(calls, 20);
  EXPECT_EQ(read(path("c.bin")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"c.bin"});
}

// The old file is gone: the new one is moved to its name, and the commit
// says what that move could not keep (for the run's warning).
TEST_F(WindowsReplace, AReplaceThatLostTheOldFileIsFinished) {
  win32_calls.ReplaceFileW = old_gone_new_not_moved;
  const Commit commit = pack();
  EXPECT_EQ(commit.outcome, CommitOutcome::in_place);
  EXPECT_NE(commit.half_way_error, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read(path("c.bin")), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"c.bin"});
}

// ... and where it cannot be moved (a file appeared there), it is the only
// copy: kept under its temporary name, which the outcome says, and not
// removed when the new file goes out of scope.
TEST_F(WindowsReplace, ANewFileThatCannotBeMovedIsKeptAndNamed) {
  win32_calls.ReplaceFileW = old_gone_new_not_moved;
  intruder = true;
  const Commit commit = pack();
  EXPECT_EQ(commit.outcome, CommitOutcome::kept_apart);
  EXPECT_EQ(read(path("c.bin")), "other");
  EXPECT_EQ(names().size(), 2u);
  ASSERT_NE(commit.temporary.find(".c.bin.piecepack-"), std::string::npos) << commit.temporary;
  EXPECT_EQ(read(commit.temporary), "new");
}

// Held for a moment at any call that is tried again, not only the replace:
// the last look at the old file before it, and the move of a new file
// where nothing was. (End to end under Wine: PiecePackWindows.)
TEST_F(WindowsReplace, EachCallThatIsTriedAgainGoesThroughOnceTheFileIsFree) {
  const struct {
    std::string label;
    std::function<void()> hold;
    bool old_there;
  } cases[] = {
      {"the last look", [] { win32_calls.CreateFileW = looked_at_while_held; }, true},
      {"the move where nothing was", [] { win32_calls.MoveFileExW = moved_while_held; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.old_there) ASSERT_TRUE(DeleteFileA(path("c.bin").c_str()));
    calls = 0;
    sharing_violations = 3;
    c.hold();
    const Commit commit = pack();
    win32_calls = Win32Calls{};
    EXPECT_EQ(commit.outcome, CommitOutcome::in_place);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(read(path("c.bin")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"c.bin"});
  }
}

// Just before the replace the path must still hold the file that was read:
// not another one of the same size and time put in its place, not the same
// one written over with a new time, not nothing. Each is left as it is (a
// change, also where nothing is left: the pack tells it as one).
TEST_F(WindowsReplace, AFileChangedJustBeforeTheReplaceIsLeftAsItIs) {
  const auto at = [this](const std::string& name) { return path(name); };
  const struct {
    std::string label;
    std::function<void()> change;
    std::string left;  // what c.bin holds after
  } cases[] = {
      {"another file of the same size and time renamed over it",
       [&] {
         write("other", "oth");
         FILETIME written{};
         const HANDLE old = CreateFileA(at("c.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_TRUE(GetFileTime(old, nullptr, nullptr, &written));
         (void)CloseHandle(old);
         const HANDLE other = CreateFileA(at("other").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_TRUE(SetFileTime(other, nullptr, nullptr, &written));
         (void)CloseHandle(other);
         EXPECT_TRUE(
             MoveFileExA(at("other").c_str(), at("c.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
       },
       "oth"},
      {"written over at its own size, with a new time",
       [&] {
         const HANDLE old = CreateFileA(at("c.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         DWORD written = 0;
         EXPECT_TRUE(WriteFile(old, "OLD", 3, &written, nullptr));
         FILETIME later{};
         GetSystemTimeAsFileTime(&later);
         later.dwHighDateTime += 1;  // some seven minutes on
         EXPECT_TRUE(SetFileTime(old, nullptr, nullptr, &later));
         (void)CloseHandle(old);
       },
       "OLD"},
      {"deleted", [&] { EXPECT_TRUE(DeleteFileA(at("c.bin").c_str())); }, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write("c.bin", "old");
    change_before_the_replace = c.change;
    win32_calls.FlushFileBuffers = flushed_then_changed;
    const Commit commit = pack();
    win32_calls = Win32Calls{};
    EXPECT_EQ(commit.outcome, CommitOutcome::changed);
    EXPECT_EQ(read(path("c.bin")), c.left);
    EXPECT_EQ(names().size(), c.left == "(none)" ? 0u : 1u);
  }
}

}  // namespace
