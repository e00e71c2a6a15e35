#include "piece_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "container/piece_table.h"
#include "platform/system_text.h"

namespace {

// The pieces after the last are told too, for the left-over check.
constexpr int highest_number = most_pieces + 1;

// Names that a file system comparing loosely takes as they are: printable
// ASCII, none of the characters Windows keeps out of names (the 8.3 short
// names and stream names are made of those), and no dot or space at the end,
// which Windows and FAT drop.
bool plain_names(const PathParts& parts) {
  for (const char* part : {parts.base_name, parts.extension}) {
    for (const char* at = part; *at != '\0'; ++at) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c >= 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) return false;
    }
  }
  const std::size_t length = std::strlen(parts.extension);
  return length == 0 || (parts.extension[length - 1] != '.' && parts.extension[length - 1] != ' ');
}

// Characters that no case folding or Unicode normal form turns into ASCII,
// nor into nothing (each keeps a character outside ASCII: É folds into é,
// into e and U+0301): letters of the scripts names are mostly written in.
// Any other character may (U+212A KELVIN SIGN folds into "k", U+00DF into
// "ss", the fullwidth forms, ligatures, letterlike symbols and enclosed
// alphanumerics into ASCII under NFKC, U+200B into nothing).
struct CodePoints {
  char32_t first;
  char32_t last;
};
constexpr CodePoints never_ascii[] = {
    {0x00C0, 0x00DE},   {0x00E0, 0x00FF}, {0x0100, 0x012F}, {0x0134, 0x0148}, {0x014A, 0x017E},
    {0x0180, 0x01C3},   {0x01CD, 0x01F0}, {0x01F4, 0x02AF}, {0x0300, 0x036F}, {0x0370, 0x037D},
    {0x037F, 0x11FF},   {0x1E00, 0x1E9D}, {0x1E9F, 0x1FEE}, {0x1FF0, 0x1FFF}, {0x3040, 0x31FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF},
    {0x20000, 0x3FFFF},
};

bool never_ascii_character(char32_t c) {
  return std::any_of(std::begin(never_ascii), std::end(never_ascii),
                     [c](const CodePoints& range) { return c >= range.first && c <= range.last; });
}

// Whether UTF-8 text has a character that may fold into ASCII or nothing;
// bytes that are no UTF-8 may.
bool may_fold_into_ascii(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) return true;
    auto c = static_cast<char32_t>(length == 1 ? lead : lead & (0x7Fu >> length));
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return true;
      c = c << 6 | (next & 0x3F);
    }
    if (lead >= 0x80 && !never_ascii_character(c)) return true;
    at += length;
  }
  return false;
}

// Whether a name that is not all ASCII may stand for a piece's name on a file
// system that compares loosely: what lies between its ASCII head and tail may
// fold into any ASCII text (U+212A KELVIN SIGN into "k", U+00DF into "ss")
// or none, so the head and the tail, folded, must only fit the start and the
// end of some piece name, for some count of digits.
bool may_stand_for_piece(const PathParts& folded, std::string_view head, std::string_view tail) {
  const std::string_view base = folded.base_name;
  const std::string_view extension = folded.extension;
  for (std::size_t digits = 2; digits <= 5; ++digits) {
    const std::size_t length = base.size() + 1 + digits + extension.size();
    if (head.size() + tail.size() > length) continue;
    const auto fits = [&](std::size_t at, char c) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (at < base.size()) return c == base[at];
      if (at == base.size()) return c == '_';
      if (at <= base.size() + digits) return c >= '0' && c <= '9';
      return c == extension[at - base.size() - 1 - digits];
    };
    bool fit = true;
    for (std::size_t i = 0; fit && i < head.size(); ++i) fit = fits(i, head[i]);
    for (std::size_t i = 0; fit && i < tail.size(); ++i)
      fit = fits(length - tail.size() + i, tail[i]);
    if (fit) return true;
  }
  return false;
}

// The number of the piece a name may stand for, where its ASCII tail holds
// "_", the digits and the extension (folded): 0 where it does not.
int number_in_tail(const PathParts& folded, std::string_view tail) {
  const std::size_t extension = std::strlen(folded.extension);
  if (tail.size() < extension + 3) return 0;
  std::size_t first = tail.size() - extension;
  while (first > 0 && tail[first - 1] >= '0' && tail[first - 1] <= '9') --first;
  if (first == 0 || tail[first - 1] != '_') return 0;
  PathParts bare = folded;
  bare.base_name[0] = '\0';
  std::string rest(tail.substr(first - 1));
  fold_ascii_case(rest);
  return piece_number_of(bare, rest);
}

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
      look.error = files.directory.name_too_long_error;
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
  look.write_error = files.directory.create_error;
  return look;
}

bool file_there(const PathLook& look) {
  if (look.kind == PathKind::unreachable) return !is_name_too_long(look.error);
  return look.kind != PathKind::missing;
}

bool piece_file_there(const PieceFiles& files, int number, const char* path) {
  return !not_in_reading(files, number) && file_there(look_at_piece(files, number, path));
}
