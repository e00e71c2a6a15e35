/*
 * Sorts error numbers by win32_code_of: zero means an errno value, which goes to strerror, and
 * anything else is a Win32 code whose system text is trimmed to one line and converted to the ANSI
 * code page.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/support_win32.h"
#include "platform/system_text.h"

std::string system_error_text(int error) {
  const DWORD code = win32_code_of(error);
  if (code == 0) return std::strerror(error);
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through this argument, hence the cast; LocalFree must release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With no text for the code, the length is 0 and the string empty, which leads to the numbered
  // fallback below.
  std::wstring wide(text != nullptr ? text : L"", length);
  if (text != nullptr) (void)LocalFree(text);
  // One line, as every reason: the line break after it and its period go.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
    wide.pop_back();
  if (!wide.empty() && wide.back() == L'.') wide.pop_back();
  std::replace_if(
      wide.begin(), wide.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
  if (wide.empty()) return "system error " + std::to_string(code);
  bool exact = false;
  return to_code_page(wide.c_str(), CP_ACP, exact);
}

bool is_name_too_long(int error) {
  return error == ENAMETOOLONG || win32_code_of(error) == ERROR_FILENAME_EXCED_RANGE;
}

PathRule path_rule() {
  return PathRule::windows;
}
