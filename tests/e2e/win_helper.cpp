// A helper the end-to-end suite runs under Wine, for what only a Windows
// program can do to a file:
//   win_helper attributes FILE          prints the file's attributes (hex)
//   win_helper set-attributes FILE HEX  sets them
//   win_helper hold FILE SHARE PROGRAM [ARG...]
//                                       holds FILE open with the share mode
//                                       (r, w, d letters) while PROGRAM runs,
//                                       and ends with its exit status
//   win_helper hold-briefly FILE SHARE PREFIX MS PROGRAM [ARG...]
//                                       the same, as a scanner holds a file
//                                       for a moment: until a file whose
//                                       name starts with PREFIX appears
//                                       beside FILE, and MS milliseconds more
//   win_helper error-text CODE          prints the system's text for a Win32
//                                       error code, as FormatMessageW gives it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  (void)MultiByteToWideChar(CP_ACP, 0, text, -1, result.data(), size);
  result.resize(result.size() - 1);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "attributes") == 0) {
    const DWORD attributes = GetFileAttributesW(wide(argv[2]).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 2;
    std::printf("%lx\n", static_cast<unsigned long>(attributes));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "set-attributes") == 0) {
    const DWORD attributes = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
    return SetFileAttributesW(wide(argv[2]).c_str(), attributes) ? 0 : 2;
  }
  if (argc >= 3 && std::strcmp(argv[1], "error-text") == 0) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)), 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) return 2;
    const int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    (void)WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), bytes.data(), size,
                              nullptr, nullptr);
    (void)LocalFree(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  const bool briefly = argc >= 7 && std::strcmp(argv[1], "hold-briefly") == 0;
  if (briefly || (argc >= 5 && std::strcmp(argv[1], "hold") == 0)) {
    DWORD share = 0;
    for (const char* letter = argv[3]; *letter != '\0'; ++letter) {
      if (*letter == 'r') share |= FILE_SHARE_READ;
      if (*letter == 'w') share |= FILE_SHARE_WRITE;
      if (*letter == 'd') share |= FILE_SHARE_DELETE;
    }
    const HANDLE file = CreateFileW(wide(argv[2]).c_str(), GENERIC_READ, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 125;
    std::wstring command;
    for (int i = briefly ? 6 : 4; i < argc; ++i) command += L"\"" + wide(argv[i]) + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return 126;
    }
    if (briefly) {
      // The prefix looked for beside the file, polled while the program runs.
      std::wstring pattern = wide(argv[2]);
      pattern.resize(pattern.find_last_of(L"\\/") == std::wstring::npos
                         ? 0
                         : pattern.find_last_of(L"\\/") + 1);
      pattern += wide(argv[4]) + L"*";
      for (;;) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
          (void)FindClose(search);
          break;
        }
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
      }
      Sleep(static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10)));
      (void)CloseHandle(file);
    }
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    (void)GetExitCodeProcess(process.hProcess, &status);
    if (!briefly) (void)CloseHandle(file);
    return static_cast<int>(status);
  }
  return 1;
}
