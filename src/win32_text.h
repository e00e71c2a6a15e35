// Paths between the ANSI code page the tools work in and the wide text of
// the Windows calls that take any length.
#pragma once

#include <string>

// The path as wide text; empty when it does not convert.
std::wstring wide_path(const char* path);

// The wide path in the ANSI code page; empty when it does not convert.
std::string ansi_path(const std::wstring& path);
