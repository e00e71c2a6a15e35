#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "exit_status.h"
#include "platform/process.h"

namespace {

const char* program_name = "piecesplit";
void (*clean_up_on_terminate)() = nullptr;

}  // namespace

void set_program_name(const char* name) {
  program_name = name;
}

std::string escape_for_message(const char* text) {
  std::string shown;
  const char* const end = text + std::strlen(text);
  for (const char* at = text; at < end;) {
    const auto byte = static_cast<unsigned char>(*at);
    // Printable ASCII is most of every name: no look at the character set.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '\'') {
      shown += *at++;
      continue;
    }
    bool printable = false;
    const std::size_t length =
        byte >= 0x80 ? character_at(at, static_cast<std::size_t>(end - at), printable) : 1;
    if (printable) {
      shown.append(at, length);
      at += length;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i, ++at) {
      const auto each = static_cast<unsigned char>(*at);
      const char* named = nullptr;
      switch (each) {
        case '\\':
          named = "\\\\";
          break;
        case '\'':
          named = "\\'";
          break;
        case '\a':
          named = "\\a";
          break;
        case '\b':
          named = "\\b";
          break;
        case '\t':
          named = "\\t";
          break;
        case '\n':
          named = "\\n";
          break;
        case '\v':
          named = "\\v";
          break;
        case '\f':
          named = "\\f";
          break;
        case '\r':
          named = "\\r";
          break;
        default:
          break;
      }
      if (named != nullptr) {
        shown += named;
      } else {
        char octal[5];
        (void)std::snprintf(octal, sizeof octal, "\\%03o", each);
        shown += octal;
      }
    }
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
