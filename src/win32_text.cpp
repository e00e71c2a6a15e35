/*
 * Converts paths in both directions with two calls each: the first asks for the size, the second
 * fills a buffer of that size.
 */
#include "win32_text.h"

#include <windows.h>

std::wstring wide_path(const char* path) {
  // Length -1 makes the size include the terminator, so an empty path gives 1 and 0 can only mean
  // failure.
  const int size = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), size) != size) return std::wstring();
  wide.resize(wide.size() - 1);  // the terminator
  return wide;
}

std::string ansi_path(const std::wstring& path) {
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi.data(), size, nullptr, nullptr) !=
      size) {
    return std::string();
  }
  ansi.resize(ansi.size() - 1);
  return ansi;
}
