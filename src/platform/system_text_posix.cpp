#include <cstring>

#include "platform/system_text.h"

std::string system_error_text(int error) {
  return std::strerror(error);
}

PathRule path_rule() {
  return PathRule::posix;
}
