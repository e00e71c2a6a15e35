// Paths as POSIX reads them, for the POSIX files of platform/.
#pragma once

#include <string>

// The directory part of a path, its last slash included ("" for none).
inline std::string directory_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a symbolic link at `link` that holds `target` leads: an absolute
// target as it is, a relative one from the link's own directory.
inline std::string joined_link(const std::string& link, const std::string& target) {
  return !target.empty() && target[0] == '/' ? target : directory_part(link) + target;
}
