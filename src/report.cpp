#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "exit_status.h"
#include "process.h"

namespace {

const char* program_name = "piecesplit";
void (*clean_up_on_terminate)() = nullptr;

[[noreturn]] void end_as_refused_memory() {
  if (clean_up_on_terminate != nullptr) clean_up_on_terminate();
  (void)std::fputs("\nAbnormal program termination\n", stderr);
  std::_Exit(exit_no_memory);
}

}  // namespace

void set_program_name(const char* name) {
  program_name = name;
}

std::string escape_for_message(const char* text) {
  std::string shown;
  for (const char* at = text; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += *at;
      continue;
    }
    switch (byte) {
      case '\a':
        shown += "\\a";
        break;
      case '\b':
        shown += "\\b";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\v':
        shown += "\\v";
        break;
      case '\f':
        shown += "\\f";
        break;
      case '\r':
        shown += "\\r";
        break;
      default: {
        char octal[5];
        (void)std::snprintf(octal, sizeof octal, "\\%03o", byte);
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
  (void)std::fprintf(stderr, "%s: '%s': %s\n", program_name, escape_for_message(path).c_str(),
                     reason);
}

void end_as_refused_memory_on_terminate(void (*clean_up)()) {
  clean_up_on_terminate = clean_up;
  (void)std::set_terminate(end_as_refused_memory);
}

int refuse_memory() {
  (void)std::fputs("\nAbnormal program termination\n", stderr);
  return exit_no_memory;
}

int refuse_name(const Argument& name, unsigned code_page) {
  report(name.shown.c_str(), "the name cannot be written in code page %u", code_page);
  return exit_damaged;
}
