// The Win32 file, path and console calls of the platform's Windows files,
// made through one table of named entries, as SQLite's OS layer makes its
// system calls: each entry is the system's own function, and the tools
// never change one. A test puts a call of its own in an entry's place to
// fail it as Windows fails it (a full disk in WriteFile, a scanner's sharing
// violation in ReplaceFileW), which Wine never does, and puts the table
// back with `win32_calls = Win32Calls{}`. An indirect call is all it costs.
//
// Left out, as nothing a disk, a volume or another program does makes them
// fail: the conversions of text and code pages (MultiByteToWideChar,
// GetStringTypeW, CompareStringOrdinal, FormatMessageW, the command line),
// and the process's own (the last error, Sleep, the locks, its end). The C
// runtime's own calls are out of its reach too: the close of a stream
// (fclose's CloseHandle), which the tools make only once a file is written.
#pragma once

#include <windows.h>

struct Win32Calls {
  // Files through their handles.
  decltype(&::CreateFileW) CreateFileW = ::CreateFileW;
  decltype(&::ReadFile) ReadFile = ::ReadFile;
  decltype(&::WriteFile) WriteFile = ::WriteFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers = ::FlushFileBuffers;
  decltype(&::CloseHandle) CloseHandle = ::CloseHandle;
  decltype(&::GetFileType) GetFileType = ::GetFileType;
  decltype(&::GetFileSizeEx) GetFileSizeEx = ::GetFileSizeEx;
  decltype(&::SetFilePointerEx) SetFilePointerEx = ::SetFilePointerEx;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle = ::GetFileInformationByHandle;
  decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx =
      ::GetFileInformationByHandleEx;
  decltype(&::SetFileInformationByHandle) SetFileInformationByHandle = ::SetFileInformationByHandle;
  decltype(&::GetFileTime) GetFileTime = ::GetFileTime;
  decltype(&::SetFileTime) SetFileTime = ::SetFileTime;
  decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW = ::GetFinalPathNameByHandleW;
  // Files and directories by their paths.
  decltype(&::GetFileAttributesW) GetFileAttributesW = ::GetFileAttributesW;
  decltype(&::SetFileAttributesW) SetFileAttributesW = ::SetFileAttributesW;
  decltype(&::GetFullPathNameW) GetFullPathNameW = ::GetFullPathNameW;
  decltype(&::GetLogicalDriveStringsW) GetLogicalDriveStringsW = ::GetLogicalDriveStringsW;
  decltype(&::MoveFileExW) MoveFileExW = ::MoveFileExW;
  decltype(&::ReplaceFileW) ReplaceFileW = ::ReplaceFileW;
  decltype(&::DeleteFileW) DeleteFileW = ::DeleteFileW;
  decltype(&::FindFirstFileW) FindFirstFileW = ::FindFirstFileW;
  decltype(&::FindFirstFileExW) FindFirstFileExW = ::FindFirstFileExW;
  decltype(&::FindNextFileW) FindNextFileW = ::FindNextFileW;
  decltype(&::FindClose) FindClose = ::FindClose;
  // File times in local time.
  decltype(&::FileTimeToLocalFileTime) FileTimeToLocalFileTime = ::FileTimeToLocalFileTime;
  decltype(&::LocalFileTimeToFileTime) LocalFileTimeToFileTime = ::LocalFileTimeToFileTime;
  // The console.
  decltype(&::GetStdHandle) GetStdHandle = ::GetStdHandle;
  decltype(&::GetConsoleMode) GetConsoleMode = ::GetConsoleMode;
  decltype(&::SetConsoleMode) SetConsoleMode = ::SetConsoleMode;
  decltype(&::GetConsoleProcessList) GetConsoleProcessList = ::GetConsoleProcessList;
  decltype(&::WriteConsoleW) WriteConsoleW = ::WriteConsoleW;
  decltype(&::ReadConsoleInputW) ReadConsoleInputW = ::ReadConsoleInputW;
  decltype(&::FlushConsoleInputBuffer) FlushConsoleInputBuffer = ::FlushConsoleInputBuffer;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler = ::SetConsoleCtrlHandler;
};

// The table every Windows platform file calls through.
extern Win32Calls win32_calls;
