// Piece names: the container path split into drive, directory, base name and
// extension, and each piece's path composed from those parts and its number
// ("pack.bin" gives "pack_01.bin", "pack_02.bin", ...). Text only: nothing
// here touches the file system or tidies the path.
#pragma once

#include <cstddef>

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
