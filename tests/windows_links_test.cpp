// A symbolic link at a piece name as real Windows shows it: the name has
// attributes of its own (FILE_ATTRIBUTE_REPARSE_POINT), and opening it,
// which follows the link, fails where it leads to no file or into a loop.
// Wine shows a Unix link as no name at all there; the calls are swapped in
// the platform's table, for a name that is not there.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/calls_win32.h"
#include "platform/files.h"
#include "platform/support_win32.h"
#include "platform/system_text.h"

namespace {

// The errors CreateFileW fails with, call by call (0: the system's own call).
std::vector<DWORD> create_errors;
std::size_t creates = 0;

HANDLE WINAPI scripted_create(LPCWSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE model) {
  const DWORD error = creates < create_errors.size() ? create_errors[creates] : 0;
  ++creates;
  if (error == 0) return CreateFileW(name, access, share, security, disposition, flags, model);
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

DWORD WINAPI a_links_attributes(LPCWSTR) {
  return FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
}

class WindowsLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "piecesplit-link-" + std::to_string(GetCurrentProcessId()) + "_01.bin";
    creates = 0;
    win32_calls.CreateFileW = scripted_create;
  }
  void TearDown() override {
    win32_calls = Win32Calls{};
    (void)std::remove(name_.c_str());
  }
  std::string name_;
};

// piecelist's look: the link's own attributes, and an open that finds no
// file (a dangling link) or cannot resolve the name (a loop of links).
TEST_F(WindowsLinks, TheLookTellsALinkThatLeadsToNoFileAndALoop) {
  win32_calls.GetFileAttributesW = a_links_attributes;
  create_errors = {ERROR_FILE_NOT_FOUND};
  EXPECT_EQ(look_before_writing(name_.c_str(), DirectoryFacts{}).kind, PathKind::dangling_link);
  creates = 0;
  create_errors = {ERROR_PATH_NOT_FOUND};
  EXPECT_EQ(look_before_writing(name_.c_str(), DirectoryFacts{}).kind, PathKind::dangling_link);
  creates = 0;
  create_errors = {ERROR_CANT_RESOLVE_FILENAME};
  const PathLook loop = look_before_writing(name_.c_str(), DirectoryFacts{});
  EXPECT_EQ(loop.kind, PathKind::unreachable);
  EXPECT_EQ(loop.create_error, error_from_win32(ERROR_CANT_RESOLVE_FILENAME));
}

// piecesplit's open: the exclusive create finds the name there, the open
// finds no file, and the create finds the name there again: a link that
// leads to no file, not written through. Where the name went meanwhile,
// the second create makes the file.
TEST_F(WindowsLinks, TheOpenDoesNotWriteThroughALinkThatLeadsToNoFile) {
  create_errors = {ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS};
  OpenedFile opened = open_file_for_writing(name_.c_str(), FileId{}, false);
  EXPECT_EQ(opened.opening, WriteOpening::dangling_link);
  EXPECT_EQ(opened.stream, nullptr);
  EXPECT_EQ(creates, 3u);
  EXPECT_EQ(GetFileAttributesA(name_.c_str()), INVALID_FILE_ATTRIBUTES);

  creates = 0;
  create_errors = {ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND};
  opened = open_file_for_writing(name_.c_str(), FileId{}, false);
  ASSERT_EQ(opened.opening, WriteOpening::created) << system_error_text(opened.error);
  EXPECT_EQ(std::fclose(opened.stream), 0);
  EXPECT_NE(GetFileAttributesA(name_.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
