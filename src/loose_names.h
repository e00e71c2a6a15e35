// Names compared as a file system that compares them loosely does (every
// Windows volume, FAT, exFAT, NTFS): by the system's own comparison where it
// offers one (Windows), else folded (container/name_rules.h), which takes a
// few more names as one than some file systems do: the safe side for a
// check that refuses what may be the same name.
#pragma once

#include <string>

#include "container/piece_path.h"

// Whether two names (no directory in them) are one name there.
bool same_name_loosely(const std::string& a, const std::string& b);

// The number of the piece of `parts` (named_parts: as the files are named)
// whose name `name` is there, as piece_number_of tells it of exact names: 0
// for none.
int piece_number_loosely(const PathParts& parts, const std::string& name);
