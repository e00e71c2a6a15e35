#include "piece_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "container/name_rules.h"
#include "container/piece_table.h"
#include "loose_names.h"
#include "platform/system_text.h"

namespace {

// The pieces after the last are told too, for the left-over check.
constexpr int highest_number = most_pieces + 1;

PathLook look_up(const PieceFiles& files, const char* path) {
  return look_before_writing(path, files.directory);
}

// Whether the reading alone tells that no file is at piece `number`'s path:
// the name is not in it, and could not be there in another form. (Its length
// matters not: a name that is there is in the reading.)
bool not_in_reading(const PieceFiles& files, int number) {
  const bool loose = files.directory.comparison == NameComparison::loose;
  return !files.look_up_all && number >= 1 && number <= highest_number &&
         !files.listed[static_cast<std::size_t>(number)] && (!loose || files.names_plain);
}

// The number of the piece named `name` in the pieces' directory, matched as
// its file system matches names.
int piece_named(const PieceFiles& files, std::string name) {
  if (files.directory.comparison == NameComparison::exact)
    return piece_number_of(files.parts, name);
  fold_ascii_case(name);
  return piece_number_of(folded_ascii_case(files.parts), name);
}

}  // namespace

PathParts named_parts(const PathParts& parts) {
  PathParts named = parts;
  char first[piece_path_size];
  if (!make_piece_path(parts, 1, first)) return named;
  const std::size_t dropped = std::strlen(first) - used_path_length(first);
  const std::size_t extension = std::strlen(named.extension);
  if (dropped <= extension) named.extension[extension - dropped] = '\0';
  return named;
}

PieceFiles read_piece_files(const PathParts& parts, std::size_t most_names) {
  PieceFiles files;
  files.parts = named_parts(parts);
  files.name_offset = std::strlen(parts.drive) + std::strlen(parts.directory);
  files.names_plain = plain_names(parts);
  // Which comparison the file system makes is told once the directory is
  // open: the matches are kept both ways, and the one it makes is taken.
  std::vector<bool> exact(static_cast<std::size_t>(highest_number) + 1, false);
  std::vector<bool> folded(exact.size(), false);
  const PathParts folded_parts = folded_ascii_case(files.parts);
  bool unsure_name = false;
  std::string name;
  const auto take = [&](const DirectoryName& entry) {
    const std::size_t ascii = entry.ascii_head + entry.ascii_tail;
    const std::string_view middle(entry.text + std::min(entry.ascii_head, entry.text_size),
                                  entry.text_size > ascii ? entry.text_size - ascii : 0);
    const auto note = [](std::vector<bool>& present, int number) {
      if (number >= 1 && number <= highest_number) present[static_cast<std::size_t>(number)] = true;
    };
    const std::string_view tail(entry.spelling + entry.size - entry.ascii_tail, entry.ascii_tail);
    if (entry.ascii_head < entry.size && may_fold_into_ascii(middle) &&
        may_stand_for_piece(folded_parts, std::string_view(entry.spelling, entry.ascii_head),
                            tail)) {
      // Its number, where its ASCII tail tells it, is a piece to look up;
      // where not, every piece is.
      const int number = number_in_tail(folded_parts, tail);
      if (number > 0) note(folded, number);
      unsure_name = unsure_name || number == 0;
    }
    name.assign(entry.spelling, entry.size);
    if (entry.spelt_exactly) note(exact, piece_number_of(files.parts, name));
    // Piece names outside ASCII: a name the file system may take for one
    // (alike as it compares, or with the ASCII tail of one) proposes it.
    if (!files.names_plain && entry.ascii_head < entry.size) {
      note(folded, piece_number_loosely(files.parts, name));
      note(folded, number_in_tail(folded_parts, tail));
    }
    fold_ascii_case(name);
    note(folded, piece_number_of(folded_parts, name));
    return true;
  };
  const std::string directory = std::string(parts.drive) + parts.directory;
  files.directory = read_directory(directory.c_str(), most_names, take);
  const bool loose = files.directory.comparison == NameComparison::loose;
  files.listed = loose ? std::move(folded) : std::move(exact);
  files.look_up_all = !files.directory.read || (loose && unsure_name);
  return files;
}

PathLook look_at_piece(const PieceFiles& files, int number, const char* path) {
  if (files.look_up_all || number < 1 || number > highest_number) return look_up(files, path);
  PathLook look;
  switch (name_length_in(files.directory, path + files.name_offset)) {
    case NameLength::too_long:
      look.kind = PathKind::unreachable;
      look.create_error = files.directory.name_too_long_error;
      return look;
    case NameLength::unknown:
      return look_up(files, path);
    case NameLength::fits:
      break;
  }
  const bool loose = files.directory.comparison == NameComparison::loose;
  if ((loose && !files.names_plain) || files.listed[static_cast<std::size_t>(number)])
    return look_up(files, path);
  // Not in the directory: a file would be created.
  look.foreseen_write_error = files.directory.create_error;
  return look;
}

int piece_a_link_ends_at(const PieceFiles& files, const PathLook& look) {
  if (!same_file(look.ends_in, files.directory.id)) return 0;
  return piece_named(files, look.ends_at);
}

int piece_at_path(const PieceFiles& files, const std::string& path) {
  const std::size_t directory = files.name_offset;
  const std::string_view spelt(files.parts.drive);
  if (path.size() <= directory || path.compare(0, spelt.size(), spelt) != 0 ||
      path.compare(spelt.size(), directory - spelt.size(), files.parts.directory) != 0)
    return 0;
  return piece_named(files, path.substr(directory));
}

bool file_there(const PathLook& look) {
  if (look.kind == PathKind::unreachable) return !is_name_too_long(look.create_error);
  return look.kind != PathKind::missing && look.kind != PathKind::dangling_link;
}

bool piece_file_there(const PieceFiles& files, int number, const char* path) {
  return !not_in_reading(files, number) && file_there(look_at_piece(files, number, path));
}
