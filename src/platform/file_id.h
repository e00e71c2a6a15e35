// A file's identity, whatever name it was reached by (device and inode; on
// Windows volume serial number and file index).
#pragma once

#include <cstdint>

struct FileId {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

inline bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}
