// A container's own piece files as they are now (the names piecesplit gives
// its pieces): what piecepack's first form packs, and what piecelist tells
// of them. A run from piece 1 up to the first number missing; a piece file
// after a missing number is a gap, which nothing may pack past silently.
#pragma once

#include "container/piece_path.h"

// The own piece numbers one reading of the directory names.
struct OwnPieceListing {
  PathParts parts;       // the container's
  PieceNumbers numbers;  // by name: a link that leads nowhere is listed too
  bool listed = false;   // false: the directory cannot be read whole (mode 333, a failed read)
};

OwnPieceListing list_own_pieces(const PathParts& parts);

// The first number from `from` to `last` whose own piece file is not there
// (a name too long for a piece path or for a file is none), `last` + 1
// where all are: each looked at.
int first_missing_piece(const PathParts& parts, int from, int last);

// The first own piece file after piece `missing` (0 for none): of the names
// listed, each is looked at, as a link that leads nowhere is no file; where
// the directory could not be read, each number is.
int own_piece_after(const OwnPieceListing& listing, int missing);
