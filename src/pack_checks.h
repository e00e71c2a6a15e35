// What piecepack refuses before it makes anything: a container path whose
// piece names piecesplit could not write again, a file at that path that
// is not wholly a container, and named pieces in the order a shell's glob
// gives past piece 99. Each refusal is told.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "container/code_page.h"
#include "container/piece_path.h"
#include "platform/new_file.h"

// The container at the path before the pack, as it was checked: the pack
// replaces only it.
struct ContainerToReplace {
  bool present = false;  // false: nothing is there
  int count = 0;         // its piece count
  FileSeen seen;

  // Its piece count, none where nothing is there.
  std::optional<int> pieces() const { return present ? std::optional<int>(count) : std::nullopt; }
};

// Whether a container of `count` pieces may be packed at `container`
// (split into `parts`): the path names a file, and piecesplit could write
// its piece names again (not too long for the piece path field, nor for a
// file name where the system tells: NAME_MAX); and the pieces `named`
// (none: the container's own) are not in the order a glob gives past 99.
bool may_pack_into(const char* container, const PathParts& parts,
                   const std::vector<std::string>& named, const CodePage& code_page, int count);

// Which of the pieces `named` are the container at `container` (split into
// `parts`) by name: where its directory compares names loosely, a piece
// named in that directory (as typed, alike, or by identity) whose name the
// file system takes for the container's, whatever identity the file shows
// under that spelling (FUSE drivers without stable inode numbers, FAT and
// exFAT through FUSE, give each spelling its own). A look at the directory
// is made only where a name is like the container's.
std::vector<bool> named_as_container(const char* container, const PathParts& parts,
                                     const std::vector<std::string>& named,
                                     const CodePage& code_page);

// A file at the container's path is replaced only if it is wholly a
// container: `replaced` tells what is there. A slip on the command line
// then cannot destroy a file, nor a pack drop bytes the old container held
// after its last piece.
bool may_replace(const char* container, ContainerToReplace& replaced);
