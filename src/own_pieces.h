// A container's own piece files as they are now (the names piecesplit gives
// its pieces): what piecepack's first form packs, counted and checked
// whole, and what piecelist tells of them. A run from piece 1 up to the
// first number missing; a piece file after a missing number is a gap, which
// nothing may pack past silently.
#pragma once

#include <optional>
#include <string>

#include "container/piece_path.h"
#include "piece_files.h"

// The own piece numbers one reading of the directory names, as the file
// system matches names (piece_files.h): a number found only with case
// folded, or by a link that leads nowhere, is listed too, and is looked at
// before it counts where it matters.
struct OwnPieceListing {
  PathParts parts;       // the container's
  PieceNumbers numbers;  // by name
  bool listed = false;   // false: the reading cannot be trusted whole (mode 333, a failed read)
};

// Reads the directory whole.
OwnPieceListing list_own_pieces(const PathParts& parts);

// From a reading already made; read again where that one was not whole.
OwnPieceListing own_pieces_in(const PieceFiles& files, const PathParts& parts);

// The first number from `from` to `last` whose own piece file is not there
// (a name too long for a piece path or for a file is none), `last` + 1
// where all are: each looked at.
int first_missing_piece(const PathParts& parts, int from, int last);

// The first own piece file after piece `missing` (0 for none): of the names
// listed, each is looked at, as a link that leads nowhere is no file; where
// the reading could not be trusted, each number is.
int own_piece_after(const OwnPieceListing& listing, int missing);

// The path of own piece `number` as a message names it ("" where it would
// be too long).
std::string own_piece_name(const PathParts& parts, int number);

// What piecepack's first form knows of the own piece files while it counts
// them: one reading of their directory, and the piece file after the first
// missing number, asked once (in a directory that cannot be listed, it
// looks at every number).
struct OwnPieceCount {
  OwnPieceListing listing;
  int gap_asked = 0;   // the missing number the piece after it was asked of
  int gap_answer = 0;  // that piece, 0 for none
};

// The count the container's own piece files have before any is read, from
// one reading of their directory: the numbers before the first one
// missing. Where that reading shows them refused (a gap, fewer than the
// container to be replaced holds, none), each is looked at up to the first
// missing, and a refusal is told for `container`. `replaced_count` is the
// piece count of the container the pack replaces, none where nothing is
// there. Returns -1 after a refusal.
int own_count(const char* container, const PathParts& parts, OwnPieceCount& own,
              std::optional<int> replaced_count);

// The count once a pass took `taken` own pieces, checked whole as before:
// `ended` where piece `taken` + 1 was missing as it was opened, else the
// numbers after the last are looked at. Returns -1 after a refusal (told).
int own_count_after_pass(const char* container, OwnPieceCount& own,
                         std::optional<int> replaced_count, int taken, bool ended);
