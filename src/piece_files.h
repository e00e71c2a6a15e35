// Which of a container's piece files are there, told from one reading of
// the directory that holds them: a piece whose name is not in it has no file,
// and costs no lookup. A name that the file system may take for another
// (another case, another Unicode form, a name too long for it) is looked up;
// where the reading cannot be trusted whole (the directory cannot be read,
// it holds many more names than the container has pieces, a name in it may
// stand for a piece's on a file system that compares loosely), every piece
// path is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "container/piece_path.h"
#include "platform/files.h"

struct PieceFiles {
  DirectoryFacts directory;
  bool look_up_all = true;      // every piece path is looked up
  bool names_plain = false;     // piece names a loose file system takes as they are
  std::size_t name_offset = 0;  // where a piece path's name starts (after drive and directory)
  std::vector<bool> listed;     // by piece number: a name in the directory may be its
  // The names in the directory that are piece names byte for byte, as the
  // code page spells them exactly (what piecepack's own reading finds).
  std::vector<std::string> exact_names;
};

// Reads the directory of the piece paths of `parts` for a container of
// `count` pieces. The pieces after the last are told too, up to the most a
// container can have and one more.
PieceFiles read_piece_files(const PathParts& parts, int count);

// What is at the path of piece `number`, as opening it for writing would
// meet it (look_before_writing).
PathLook look_at_piece(const PieceFiles& files, int number, const char* path);

// Whether a look found a file there; a name too long for the file system
// never has one.
bool file_there(const PathLook& look);

// Whether a file is at the path of piece `number`.
bool piece_file_there(const PieceFiles& files, int number, const char* path);
