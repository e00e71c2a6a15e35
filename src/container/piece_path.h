// Piece names: the container path split into drive, directory, base name and
// extension, and each piece's path composed from those parts and its number
// ("pack.bin" gives "pack_01.bin", "pack_02.bin", ...). Text only: nothing
// here touches the file system or tidies the path.
// (container/ includes nothing but the standard library and container/.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "container/code_page.h"

constexpr std::size_t piece_path_size = 260;  // path field, terminator included

struct PathParts {
  char drive[3] = {};
  char directory[256] = {};
  char base_name[256] = {};
  char extension[256] = {};
  // Set when the path was longer than 260 bytes or a part longer than 255:
  // the parts then no longer spell the path that was split.
  bool shortened = false;
};

// Splits a zero-terminated path, read as characters of code_page. Never fails.
PathParts split_path(const char* path, const CodePage& code_page);

// Writes drive, directory, base name, "_", the number with at least two
// digits, and the extension into path. Returns false, leaving path empty,
// when that text and its terminator would not fit the field.
bool make_piece_path(const PathParts& parts, int number, char (&path)[piece_path_size]);

// The way back: the number of the piece whose file name (the final
// component, without drive and directory) is `name`, as make_piece_path
// writes it: the base name, "_", at least two digits with no more zeros in
// front than that, the extension. 0 for any other name.
int piece_number_of(const PathParts& parts, const std::string& name);

// ASCII letters folded to lower case, in place: the folding every file
// system that compares names loosely does at least (FAT, exFAT, NTFS, every
// Windows volume). Bytes outside ASCII stay as they are.
void fold_ascii_case(std::string& text);
// The same of a container's base name and extension, for piece_number_of
// on folded names.
PathParts folded_ascii_case(const PathParts& parts);

// Which piece numbers a directory's names hold: pieces 1 to `run` are all
// there, `next_after_gap` is the lowest number above run + 1 that is (0 for
// none), and `numbers` are all of them, each once, from the lowest. Numbers
// above `highest` are not looked at.
struct PieceNumbers {
  int run = 0;
  int next_after_gap = 0;
  std::vector<int> numbers;
};
PieceNumbers piece_numbers_in(const PathParts& parts, const std::vector<std::string>& names,
                              int highest);
// The same from which numbers are there (`present[n]` for piece n, from 1).
PieceNumbers piece_numbers_of(const std::vector<bool>& present);
