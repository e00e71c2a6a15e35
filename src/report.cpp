#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "exit_status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_text.h"

namespace {

const char* program_name = "piecesplit";
void (*clean_up_on_terminate)() = nullptr;

}  // namespace

void set_program_name(const char* name) {
  program_name = name;
}

namespace {

// POSIX: how a byte that cannot be shown as it is is written: C's own
// escapes where it has one, else three octal digits.
void append_escaped(std::string& shown, unsigned char byte) {
  static const char named[][2] = {{'\\', '\\'}, {'\'', '\''}, {'\a', 'a'}, {'\b', 'b'}, {'\t', 't'},
                                  {'\n', 'n'},  {'\v', 'v'},  {'\f', 'f'}, {'\r', 'r'}};
  shown += '\\';
  for (const auto& [from, to] : named) {
    if (byte == static_cast<unsigned char>(from)) {
      shown += to;
      return;
    }
  }
  char octal[4];
  (void)std::snprintf(octal, sizeof octal, "%03o", byte);
  shown += octal;
}

// Windows: a character that cannot be shown as it is, as its code point
// between < and >, which no Windows name can hold ("<U+009B>"); each byte of
// one that forms no character as "<0xFF>".
void append_code_point(std::string& shown, const char* text, std::size_t length) {
  const long code_point = code_point_of(text, length);
  char written[24];
  if (code_point >= 0) {
    (void)std::snprintf(written, sizeof written, "<U+%04lX>",
                        static_cast<unsigned long>(code_point));
    shown += written;
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    (void)std::snprintf(written, sizeof written, "<0x%02X>", static_cast<unsigned char>(text[i]));
    shown += written;
  }
}

}  // namespace

std::string escape_for_message(const char* text) {
  const bool windows = path_rule() == PathRule::windows;
  std::string shown;
  const char* const end = text + used_path_length(text);
  for (const char* at = text; at < end;) {
    const auto byte = static_cast<unsigned char>(*at);
    // Printable ASCII is most of every name: no look at the character set.
    // A Windows path keeps its separator as it is.
    if (byte >= 0x20 && byte < 0x7F && byte != '\'' && (byte != '\\' || windows)) {
      shown += *at++;
      continue;
    }
    if (byte == '\'' && windows) {  // doubled, as in a PowerShell string in quotes
      shown += "''";
      ++at;
      continue;
    }
    bool printable = false;
    const std::size_t length =
        byte >= 0x80 ? character_at(at, static_cast<std::size_t>(end - at), printable) : 1;
    if (printable) {
      shown.append(at, length);
    } else if (windows) {
      append_code_point(shown, at, length);
    } else {
      for (std::size_t i = 0; i < length; ++i)
        append_escaped(shown, static_cast<unsigned char>(at[i]));
    }
    at += length;
  }
  return shown;
}

void report(const char* path, const char* format, ...) {
  char reason[512];
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
  (void)std::vsnprintf(reason, sizeof reason, format, arguments);
  va_end(arguments);
  const std::string line =
      std::string(program_name) + ": '" + escape_for_message(path) + "': " + reason + "\n";
  (void)write_text(stderr, line.data(), line.size());
}

void warn(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
  (void)std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  const std::string line = std::string(program_name) + ": warning: " + text + "\n";
  (void)write_text(stderr, line.data(), line.size());
}

namespace {

[[noreturn]] void end_as_refused_memory() {
  if (clean_up_on_terminate != nullptr) clean_up_on_terminate();
  std::_Exit(refuse_memory());
}

}  // namespace

void end_as_refused_memory_on_terminate(void (*clean_up)()) {
  clean_up_on_terminate = clean_up;
  (void)std::set_terminate(end_as_refused_memory);
}

int refuse_memory() {
  (void)std::fputs("\nAbnormal program termination\n", stderr);
  return exit_no_memory;
}

int refuse_name(const Argument& name, unsigned code_page) {
  report(name.path.c_str(), "the name cannot be written in code page %u", code_page);
  return exit_fault;
}
