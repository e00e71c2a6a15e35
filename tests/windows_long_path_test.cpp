// Paths past MAX_PATH on Windows. A relative name in a deep current
// directory makes a full path over 260 characters: where the system holds a
// program to that limit (LongPathsEnabled off, whatever the manifest says),
// the plain wide calls fail on it, and a look at the path would call it
// missing while the create that follows fails. The platform gives such a
// path in its \\?\ form, so that what piecelist looks at is what piecesplit
// and piecepack open and create. Wine holds no program to the limit: there
// the case is skipped; it runs on real Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/system_text.h"

namespace {

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsLongPaths, WhatIsLookedAtIsWhatIsCreatedPastMaxPath) {
  if (under_wine()) GTEST_SKIP() << "Wine holds no program to MAX_PATH: only Windows has the limit";
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  // Directories up to some 240 characters, within the current directory's
  // own limit; the names below take the full paths past 260.
  std::vector<std::wstring> directories{std::wstring(temp) + L"piecesplit-long-" +
                                        std::to_wstring(GetCurrentProcessId())};
  while (directories.back().size() < 200)
    directories.push_back(directories.back() + L"\\dddddddddddddddddddd");
  for (const std::wstring& directory : directories)
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr));
  wchar_t before[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(directories.back().c_str()));
  const std::string piece = "a-piece-whose-full-path-is-past-max-path-and-then-some_01.bin";
  const std::string container = "a-container-whose-full-path-is-past-max-path-and-then-some.bin";

  // piecelist's look, then piecesplit's create.
  EXPECT_EQ(look_at_path(piece.c_str()).kind, PathKind::missing);
  const OpenedFile opened = open_file_for_writing(piece.c_str(), FileId{}, false);
  ASSERT_EQ(opened.opening, WriteOpening::created) << system_error_text(opened.error);
  EXPECT_EQ(write_to_file(opened.stream, "z", 1), 1u);
  EXPECT_EQ(std::fclose(opened.stream), 0);
  EXPECT_EQ(look_at_path(piece.c_str()).kind, PathKind::regular);
  // piecepack's read and its new container's temporary file.
  char bytes[4];
  EXPECT_EQ(read_whole_file(piece.c_str(), bytes, 2).outcome, FileReadOutcome::read);
  {
    NewFile file;
    ASSERT_EQ(create_new_file(container.c_str(), FileSeen{}, file), CreateOutcome::created)
        << system_error_text(errno);
    ASSERT_TRUE(write_new_file(file, "z", 1));
    EXPECT_EQ(commit_new_file(file, FileSeen{}, FileTime{1'000'000'000, 0}, "z", 1).outcome,
              CommitOutcome::in_place);
  }
  EXPECT_EQ(look_at_path(container.c_str()).kind, PathKind::regular);

  ASSERT_TRUE(SetCurrentDirectoryW(before));
  for (const std::string& name : {piece, container}) {
    const std::wstring wide(name.begin(), name.end());
    EXPECT_TRUE(DeleteFileW((L"\\\\?\\" + directories.back() + L"\\" + wide).c_str()));
  }
  for (auto at = directories.rbegin(); at != directories.rend(); ++at)
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + *at).c_str()));
}

}  // namespace
