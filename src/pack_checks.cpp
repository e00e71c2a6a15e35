#include "pack_checks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "container/container_header.h"
#include "container/name_rules.h"
#include "container/piece_table.h"
#include "container_report.h"
#include "loose_names.h"
#include "own_pieces.h"
#include "piece_files.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// Reads the start of an open file, as much as a header can take, and checks
// that the file is wholly a container; notes its size and time. Returns
// false, with errno, when it cannot be read.
bool check_file(std::FILE* stream, HeaderFields& check, FileSeen& seen) {
  std::uint64_t size = 0;
  if (!file_size(stream, size) || !last_write_time(stream, seen.modified)) return false;
  seen.size = size;
  const std::unique_ptr<unsigned char[]> start(new unsigned char[largest_header]);
  const std::size_t wanted =
      size < largest_header ? static_cast<std::size_t>(size) : largest_header;
  int error = 0;
  const std::size_t got = read_from_file(stream, start.get(), wanted, error);
  if (error != 0) {
    errno = error;
    return false;
  }
  check = check_whole_container(start.get(), got, size);
  return true;
}

// Whether the named pieces are all of the container's own, in its directory
// however it is spelt (./, a full path), each once: `numbers` gets each one's
// number and `names` its name without the directory.
bool all_own_pieces(const PathParts& container_parts, const std::vector<std::string>& named,
                    const CodePage& code_page, std::vector<int>& numbers,
                    std::vector<std::string>& names) {
  std::vector<bool> taken(named.size() + 1, false);
  std::vector<std::string> directories;
  const std::string home_directory = std::string(container_parts.drive) + container_parts.directory;
  // Names matched as the file system of the container's directory matches them.
  const bool loose = read_directory(home_directory.c_str(), 0, [](const DirectoryName&) {
                       return false;
                     }).comparison == NameComparison::loose;
  const PathParts own = named_parts(container_parts);
  for (const std::string& path : named) {
    const PathParts parts = split_path(path.c_str(), code_page);
    std::string name = std::string(parts.base_name) + parts.extension;
    const int number = loose ? piece_number_loosely(own, name) : piece_number_of(own, name);
    if (parts.shortened || number < 1 || static_cast<std::size_t>(number) > named.size() ||
        taken[static_cast<std::size_t>(number)])
      return false;
    taken[static_cast<std::size_t>(number)] = true;
    numbers.push_back(number);
    names.push_back(std::move(name));
    const std::string directory = std::string(parts.drive) + parts.directory;
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
      directories.push_back(directory);
  }
  FileId home;
  if (!directory_id(home_directory.c_str(), home)) return false;
  return std::all_of(directories.begin(), directories.end(), [&home](const std::string& directory) {
    FileId id;
    return directory_id(directory.c_str(), id) && same_file(id, home);
  });
}

// Named pieces that are all of the container's own, in the order a listing
// of their names gives where that is not the order of their numbers (a
// shell glob past piece 99: _10, _100, _101, _11 by bytes; _09, _100, _10 in
// a locale's collation), would be packed out of order without a word:
// refused. Any other order is the user's.
bool named_in_number_order(const char* container, const PathParts& parts,
                           const std::vector<std::string>& named, const CodePage& code_page) {
  const std::size_t count = named.size();
  if (count < 100) return true;  // two digits each: every order agrees
  std::vector<int> numbers;
  std::vector<std::string> names;
  if (!all_own_pieces(parts, named, code_page, numbers, names) ||
      std::is_sorted(numbers.begin(), numbers.end()))
    return true;
  if (!sorted_as_a_listing(names)) return true;
  // The whole list: no own piece follows the last named.
  char next[piece_path_size];
  if (make_piece_path(parts, static_cast<int>(count) + 1, next) && file_there(look_at_path(next)))
    return true;
  std::size_t first = 0;
  while (numbers[first] == static_cast<int>(first) + 1) ++first;
  report(container,
         "its pieces are named in name order, not number order ('%s' before '%s'): to pack "
         "them all, name none",
         escape_for_message(named[first].c_str()).c_str(),
         own_piece_name(parts, static_cast<int>(first) + 1).c_str());
  return false;
}

// The name of the file a path leads to, without drive and directory (split
// into `parts`), as the system takes it (Windows drops trailing dots and
// spaces).
std::string name_taken(const char* path, const PathParts& parts) {
  const std::size_t start = std::strlen(parts.drive) + std::strlen(parts.directory);
  const std::size_t used = used_path_length(path);
  return std::string(path + std::min(start, used), path + used);
}

// Whether two directories, as typed, are one: spelt the same, spelt alike
// where names are compared loosely, or one directory by identity.
bool same_directory(const std::string& a, const std::string& b) {
  if (a == b || same_name_loosely(a, b)) return true;
  FileId id_a;
  FileId id_b;
  return directory_id(a.c_str(), id_a) && directory_id(b.c_str(), id_b) && same_file(id_a, id_b);
}

}  // namespace

std::vector<bool> named_as_container(const char* container, const PathParts& parts,
                                     const std::vector<std::string>& named,
                                     const CodePage& code_page) {
  std::vector<bool> marks(named.size(), false);
  const std::string home = std::string(parts.drive) + parts.directory;
  const std::string name = name_taken(container, parts);
  std::optional<bool> loose;  // learnt only where a name is like the container's
  for (std::size_t i = 0; i < named.size(); ++i) {
    const PathParts piece = split_path(named[i].c_str(), code_page);
    if (!same_name_loosely(name_taken(named[i].c_str(), piece), name)) continue;
    if (!loose) {
      loose = read_directory(home.c_str(), 0, [](const DirectoryName&) {
                return false;
              }).comparison == NameComparison::loose;
    }
    if (!*loose) break;
    marks[i] = same_directory(home, std::string(piece.drive) + piece.directory);
  }
  return marks;
}

bool may_pack_into(const char* container, const PathParts& parts,
                   const std::vector<std::string>& named, const CodePage& code_page, int count) {
  if (*container == '\0') {
    report(container, "the path is empty");
    return false;
  }
  if (parts.shortened) {
    report_path_too_long(container, 0);
    return false;
  }
  char longest[piece_path_size];
  if (!make_piece_path(parts, count, longest)) {
    report_path_too_long(container, count);
    return false;
  }
  const PathLook look = look_at_path(longest);
  if (look.kind == PathKind::unreachable && is_name_too_long(look.create_error)) {
    report(container, "path too long for piece names ('%s': %s)",
           escape_for_message(longest).c_str(), system_error_text(look.create_error).c_str());
    return false;
  }
  return named.empty() || named_in_number_order(container, parts, named, code_page);
}

bool may_replace(const char* container, ContainerToReplace& replaced) {
  switch (look_at_path(container).kind) {
    case PathKind::missing:
    case PathKind::dangling_link:  // look_at_path tells it as missing
      return true;
    case PathKind::directory:
      report(container, "is a directory, not a container");
      return false;
    case PathKind::other:
      report_not_regular(container);
      return false;
    case PathKind::unreachable:  // the open below tells why
    case PathKind::regular:
      break;
  }
  const ReadStream stream(open_file_for_reading(container, replaced.seen.id));
  HeaderFields check;
  if (!stream || !check_file(stream.get(), check, replaced.seen)) {
    report(container, "cannot read it to see that it is a container: %s",
           system_error_text(errno).c_str());
    return false;
  }
  if (check.outcome != HeaderOutcome::whole) {
    report(container, "not a container (%s): it is left as it is",
           not_a_container_reason(check).c_str());
    return false;
  }
  replaced.present = true;
  replaced.seen.present = true;
  replaced.count = check.count;
  return true;
}
