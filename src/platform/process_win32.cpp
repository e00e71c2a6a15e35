// The argument vector that a Windows program gets through the ANSI code page
// has been through the system's best-fit conversion: a character the code
// page lacks arrives as a look-alike (a fullwidth letter as the letter, a
// division slash as a slash) or as '?', and so names another file. The
// arguments are read from the wide command line instead and converted here
// without best fit; a name that does not convert exactly is marked, so that
// the tool refuses it before it opens anything.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "platform/calls_win32.h"
#include "platform/process.h"
#include "platform/support_win32.h"

namespace {

// A standard descriptor without a handle is taken by NUL, read-only (a write
// to it fails as before): the C runtime would otherwise give it to the next
// file opened, and a message meant for standard error would be written into
// that file.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
    const int null = _open("NUL", _O_RDONLY | _O_BINARY);
    if (null >= 0 && null != fd) {
      (void)_dup2(null, fd);
      (void)_close(null);
    }
  }
}

}  // namespace

CommandLine start_process(int argc, char** argv) {
  open_standard_descriptors();
  CommandLine command_line;
  command_line.slash_options = true;
  // Names compared as the user's listings sort them (strcoll).
  (void)std::setlocale(LC_COLLATE, "");
  CharacterSet& characters = command_line.characters;
  characters.code_page = GetACP();
  CPINFO info{};
  if (GetCPInfo(characters.code_page, &info) != 0 && info.MaxCharSize > 1) {
    characters.kind = CharacterSet::Kind::lead_bytes;
    static_assert(sizeof characters.lead_ranges == MAX_LEADBYTES,
                  "the ranges as Windows gives them");
    for (int i = 0; i < MAX_LEADBYTES; ++i) characters.lead_ranges[i] = info.LeadByte[i];
  }
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // No wide command line to be had: the C runtime's vector is all there is.
    for (int i = 1; i < argc; ++i) command_line.arguments.push_back({argv[i], true});
    return command_line;
  }
  for (int i = 1; i < count; ++i) {
    Argument argument;
    argument.path = to_code_page(wide[i], characters.code_page, argument.exact);
    command_line.arguments.push_back(argument);
  }
  (void)LocalFree(wide);
  return command_line;
}

Character character_at(const char* text, std::size_t available) {
  Character found;
  const UINT code_page = GetACP();
  const auto lead = static_cast<unsigned char>(*text);
  std::size_t length = 1;
  if (code_page == CP_UTF8) {
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  } else if (IsDBCSLeadByteEx(code_page, lead) != 0) {
    length = 2;
  }
  if (length > available) length = 1;
  wchar_t wide[2] = {};
  const int got =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide, 2);
  WORD type[2] = {};
  if (got <= 0 || GetStringTypeW(CT_CTYPE1, wide, got, type) == 0) return found;
  found.length = length;
  // A control (C0, C1) or a code point no character is given: escaped.
  found.printable = (type[0] & C1_CNTRL) == 0 && (type[0] & C1_DEFINED) != 0;
  found.unicode = true;
  found.code_point = got == 2 ? 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) +
                                    (static_cast<char32_t>(wide[1]) - 0xDC00)
                              : static_cast<char32_t>(wide[0]);
  return found;
}

namespace {

// Writes all of the text to a file or a pipe with the system's own calls;
// a failed write's errno is EPIPE where the reader went away (as the C
// runtime would not say), else the system's own reason.
bool write_all(HANDLE handle, const char* text, std::size_t size) {
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (write_whole(handle, text, size, nullptr) == size) return true;
  const DWORD error = win32_code_of(errno);
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED)
    errno = EPIPE;
  return false;
}

// Standard output into a file or a pipe is gathered here and written in
// large blocks; standard error is written at once, line by line, so that
// none is lost when an interrupt ends the run. Each line ends with CR LF,
// as the C runtime's text streams end it, and Windows programs read it.
struct Gathered {
  char bytes[64 * 1024];
  std::size_t size = 0;
};
Gathered gathered_output;

bool write_gathered() {
  const std::size_t size = gathered_output.size;
  gathered_output.size = 0;
  return size == 0 || write_all(handle_of(stdout), gathered_output.bytes, size);
}

bool gather(const char* text, std::size_t size) {
  Gathered& out = gathered_output;
  for (std::size_t at = 0; at < size; ++at) {
    if (out.size + 2 > sizeof out.bytes && !write_gathered()) return false;
    if (text[at] == '\n') out.bytes[out.size++] = '\r';
    out.bytes[out.size++] = text[at];
  }
  return true;
}

bool write_lines(HANDLE handle, const char* text, std::size_t size) {
  std::string lines;
  lines.reserve(size + 2);
  for (std::size_t at = 0; at < size; ++at) {
    if (text[at] == '\n') lines += '\r';
    lines += text[at];
  }
  return write_all(handle, lines.data(), lines.size());
}

bool write_to_console(HANDLE handle, const char* text, std::size_t size) {
  if (size == 0) return true;
  // The text is in the ANSI code page, the names in it converted exactly from
  // what was typed: back to wide it is what was typed.
  const int length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  DWORD written = 0;
  if (length <= 0 ||
      MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), wide.data(), length) != length ||
      win32_calls.WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written,
                                nullptr) == 0) {
    return fail_from_win32();
  }
  return true;
}

}  // namespace

// cppcheck-suppress constParameter ; one declaration for both systems (POSIX flushes it)
bool flush_text(std::FILE* stream) {
  return stream != stdout || write_gathered();
}

bool write_text(std::FILE* stream, const char* text, std::size_t size) {
  // Whether the stream is a console is asked once for each of the two.
  static int console[2] = {-1, -1};
  const int fd = _fileno(stream);
  const int slot = fd == 1 ? 0 : fd == 2 ? 1 : -1;
  const HANDLE handle = handle_of(stream);
  if (slot >= 0 && console[slot] < 0) {
    DWORD mode = 0;
    console[slot] =
        handle != INVALID_HANDLE_VALUE && win32_calls.GetConsoleMode(handle, &mode) != 0 ? 1 : 0;
  }
  if (slot >= 0 && console[slot] == 1) return write_to_console(handle, text, size);
  return stream == stdout ? gather(text, size) : write_lines(handle, text, size);
}
