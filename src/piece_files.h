// A container's piece files as one reading of their directory tells them,
// for all three tools: piecelist's listing, piecepack's own pieces, and
// piecesplit's re-run. Names are matched as the file system matches them:
// byte for byte where it is known to (platform: NameComparison::exact),
// with ASCII case folded elsewhere, where a match found only so proposes a
// piece, which counts as there once looking up the piece's own path finds a
// file (ntfs-3g, for one, is case-sensitive). A piece whose name is not in
// the reading has no file, and costs no lookup. A name that the file system
// may take for another (another Unicode form, a name too long for it) is
// looked up; where the reading cannot be trusted whole (the directory
// cannot be read, it holds many more names than asked for, a name in it
// outside ASCII may stand for a piece's on a file system that compares
// loosely), every piece path is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "container/piece_path.h"
#include "platform/files.h"

struct PieceFiles {
  PathParts parts;  // the container's, as the files are named (see named_parts)
  DirectoryFacts directory;
  bool look_up_all = true;      // every piece path is looked up
  bool names_plain = false;     // piece names a loose file system takes as they are
  std::size_t name_offset = 0;  // where a piece path's name starts (after drive and directory)
  std::vector<bool> listed;     // by piece number: a name in the directory may be its
};

// Reads the directory of the piece paths of `parts`, up to `most_names`
// names (past them the reading is not trusted whole). Every number a
// container can have, and one more, is told.
PieceFiles read_piece_files(const PathParts& parts, std::size_t most_names);

// The parts of the names the piece files have in the directory: the names
// piecesplit gave them, as the system made them (Windows drops a name's
// trailing dots and spaces: `pack.bin.` gives `pack.bin_01`).
PathParts named_parts(const PathParts& parts);

// What is at the path of piece `number`, as opening it for writing would
// meet it (look_before_writing).
PathLook look_at_piece(const PieceFiles& files, int number, const char* path);

// The number of the piece at whose path the chain of links of a dangling
// link ends (PathLook::ends_in and ends_at): in the pieces' directory, by
// its identity, the name matched as the file system matches names; 0 for
// none, and where that cannot be told.
int piece_a_link_ends_at(const PieceFiles& files, const PathLook& look);

// Whether a look found a file there; a name too long for the file system
// never has one, nor a link that leads to no file.
bool file_there(const PathLook& look);

// Whether a file is at the path of piece `number`.
bool piece_file_there(const PieceFiles& files, int number, const char* path);
