// On POSIX a file name is bytes: the arguments are used as they come.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "platform/process.h"

CommandLine start_process(int argc, char** argv) {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  CommandLine command_line;
  // The user's character set; without one the C locale stays, every byte a
  // character.
  (void)std::setlocale(LC_CTYPE, "");
  if (MB_CUR_MAX > 1) command_line.characters.kind = CharacterSet::Kind::locale;
  for (int i = 1; i < argc; ++i) command_line.arguments.push_back({argv[i], true});
  return command_line;
}

std::size_t character_at(const char* text, std::size_t available, bool& printable) {
  std::mbstate_t state{};
  wchar_t character = 0;
  const std::size_t length = std::mbrtowc(&character, text, available, &state);
  if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
      length == 0) {
    printable = false;
    return 1;
  }
  printable = std::iswprint(static_cast<std::wint_t>(character)) != 0;
  return length;
}

bool write_text(std::FILE* stream, const char* text, std::size_t size) {
  return std::fwrite(text, 1, size, stream) == size;
}

bool flush_text(std::FILE* stream) {
  return std::fflush(stream) == 0;
}
