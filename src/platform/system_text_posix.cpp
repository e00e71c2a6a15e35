#include <cstring>
#include <cwchar>

#include "platform/system_text.h"

std::string system_error_text(int error) {
  return std::strerror(error);
}

PathRule path_rule() {
  return PathRule::posix;
}

long code_point_of(const char* text, std::size_t length) {
  std::mbstate_t state{};
  wchar_t character = 0;
  const std::size_t got = std::mbrtowc(&character, text, length, &state);
  return got == length ? static_cast<long>(character) : -1;
}
