/*
 * Works on errno values alone: strerror's text, one errno comparison, a constant rule.
 */
#include <cerrno>
#include <cstring>

#include "platform/system_text.h"

std::string system_error_text(int error) {
  return std::strerror(error);
}

bool is_name_too_long(int error) {
  return error == ENAMETOOLONG;
}

PathRule path_rule() {
  return PathRule::posix;
}
