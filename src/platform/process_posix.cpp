// On POSIX a file name is bytes: the arguments are used as they come.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/process.h"

namespace {

// A closed standard descriptor is taken by /dev/null (the lowest free
// descriptor is the one that is missing), read-only: a write to it still
// fails as it would have (EBADF), so that a listing nobody can receive is
// told, but no file the run opens can be it.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) (void)close(null);  // not the lowest: leave it be
  }
}

// Whether the C library's wide characters are Unicode code points here.
bool wide_is_unicode() {
#if defined(__STDC_ISO_10646__)
  return true;
#else
  static const bool utf8 = [] {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }();
  return utf8;
#endif
}

}  // namespace

CommandLine start_process(int argc, char** argv) {
  open_standard_descriptors();
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  CommandLine command_line;
  // The user's character set; without one the C locale stays, every byte a
  // character.
  (void)std::setlocale(LC_CTYPE, "");
  // Names compared as the user's listings sort them (strcoll).
  (void)std::setlocale(LC_COLLATE, "");
  if (MB_CUR_MAX > 1) command_line.characters.kind = CharacterSet::Kind::locale;
  for (int i = 1; i < argc; ++i) command_line.arguments.push_back({argv[i], true});
  return command_line;
}

Character character_at(const char* text, std::size_t available) {
  Character found;
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t length = std::mbrtowc(&wide, text, available, &state);
  if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
      length == 0) {
    return found;
  }
  found.length = length;
  found.printable = std::iswprint(static_cast<std::wint_t>(wide)) != 0;
  found.unicode = wide_is_unicode();
  found.code_point = static_cast<char32_t>(wide);
  return found;
}

bool write_text(std::FILE* stream, const char* text, std::size_t size) {
  return std::fwrite(text, 1, size, stream) == size;
}

bool flush_text(std::FILE* stream) {
  return std::fflush(stream) == 0;
}
