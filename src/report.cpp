#include "report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "exit_status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_text.h"

namespace {

const char* program_name = "piecesplit";
void (*clean_up_on_terminate)() = nullptr;
// Whether standard error may stand inside a line: a line failed part way.
bool line_open = false;

void write_line(const std::string& line) {
  line_open = !write_text(stderr, line.data(), line.size());
}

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

// The characters that show nothing, of Unicode 15.1: the format characters
// (general category Cf) and the default-ignorable code points (variation
// selectors, fillers, reserved ones among them). Some reorder the text around
// them (U+202E); all hide where a name ends or what it holds (U+200B,
// U+3164, U+FE0F). The C library calls most of them printable.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange invisible_characters[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

bool is_invisible(char32_t code_point) {
  return std::any_of(std::begin(invisible_characters), std::end(invisible_characters),
                     [code_point](const CodeRange& range) {
                       return code_point >= range.first && code_point <= range.last;
                     });
}

// Windows: a character that cannot be shown as it is, as its code point
// between < and >, which no Windows name can hold ("<U+009B>"); each byte of
// one that forms no character as "<0xFF>".
void append_code_point(std::string& shown, const Character& character, const char* text) {
  char written[24];
  if (character.unicode) {
    (void)std::snprintf(written, sizeof written, "<U+%04lX>",
                        static_cast<unsigned long>(character.code_point));
    shown += written;
    return;
  }
  for (std::size_t i = 0; i < character.length; ++i) {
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
    Character character =
        byte >= 0x80 ? character_at(at, static_cast<std::size_t>(end - at)) : Character{};
    if (byte < 0x80) {  // a control: its code point is the byte
      character.unicode = true;
      character.code_point = byte;
    }
    const std::size_t length = character.length;
    if (character.printable && !(character.unicode && is_invisible(character.code_point))) {
      shown.append(at, length);
    } else if (windows) {
      append_code_point(shown, character, at);
    } else {
      for (std::size_t i = 0; i < length; ++i)
        append_escaped(shown, static_cast<unsigned char>(at[i]));
    }
    at += length;
  }
  return shown;
}

namespace {

// The text printf makes of the format, however long (a message may hold
// two escaped paths of 4096 bytes each).
std::string formatted(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): copied from a started list
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

void report(const char* path, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string reason = formatted(format, arguments);
  va_end(arguments);
  const std::string line =
      std::string(program_name) + ": '" + escape_for_message(path) + "': " + reason + "\n";
  write_line(line);
}

void warn(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formatted(format, arguments);
  va_end(arguments);
  write_line(std::string(program_name) + ": warning: " + text + "\n");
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
  (void)std::fputs(
      line_open ? "\nAbnormal program termination\n" : "Abnormal program termination\n", stderr);
  return exit_no_memory;
}

int refuse_name(const Argument& name, unsigned code_page) {
  report(name.path.c_str(), "the name cannot be written in code page %u", code_page);
  return exit_fault;
}
