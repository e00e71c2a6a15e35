/*
 * Counts a container's own piece files and checks that they run unbroken from piece 1. One reading
 * of the directory answers by name alone; own_count takes that answer when nothing in it looks
 * wrong, and otherwise looks at the files number by number. own_count_after_pass checks again once
 * the pieces were read, using the listing and gap answer own_count left in OwnPieceCount, so
 * own_count must run first. A refusal is reported here and returned as -1.
 */
#include "own_pieces.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/piece_table.h"
#include "container_report.h"
#include "platform/files.h"
#include "report.h"

namespace {

// A name too long for a file is no piece's.
bool piece_file_at(const PathParts& parts, int number) {
  char path[piece_path_size];
  return make_piece_path(parts, number, path) && file_there(look_at_path(path));
}

}  // namespace

OwnPieceListing own_pieces_in(const PieceFiles& files, const PathParts& parts) {
  if (!files.directory.read) return list_own_pieces(parts);
  OwnPieceListing listing;
  listing.parts = parts;
  listing.listed = !files.look_up_all;
  listing.numbers = piece_numbers_of(files.listed);
  return listing;
}

OwnPieceListing list_own_pieces(const PathParts& parts) {
  const std::size_t every_name = static_cast<std::size_t>(-1);
  const PieceFiles files = read_piece_files(parts, every_name);
  OwnPieceListing listing;
  listing.parts = parts;
  listing.listed = !files.look_up_all;
  listing.numbers = piece_numbers_of(files.listed);
  return listing;
}

int first_missing_piece(const PathParts& parts, int from, int last) {
  // An empty range returns `from` with nothing looked at: for a run of 0, own_count asks for 1 to
  // 0 and gets 1 as missing.
  int number = from;
  while (number <= last && piece_file_at(parts, number)) ++number;
  return number;
}

int own_piece_after(const OwnPieceListing& listing, int missing) {
  if (listing.listed) {
    const std::vector<int>& numbers = listing.numbers.numbers;
    // Needs the numbers in ascending order. With 1, 2, 5, 7 listed and 3 missing, the search
    // starts at 5, and goes on to 7 if 5 is no file.
    for (auto at = std::upper_bound(numbers.begin(), numbers.end(), missing); at != numbers.end();
         ++at) {
      if (piece_file_at(listing.parts, *at)) return *at;
    }
    return 0;
  }
  // Goes one past the limit, so a file numbered most_pieces + 1 still shows as a gap.
  for (int number = missing + 1; number <= most_pieces + 1; ++number) {
    if (piece_file_at(listing.parts, number)) return number;
  }
  return 0;
}

std::string own_piece_name(const PathParts& parts, int number) {
  char path[piece_path_size];
  return make_piece_path(parts, number, path) ? escape_for_message(path) : std::string();
}

namespace {

// The own piece file after missing piece `missing`, 0 for none, asked once.
int own_piece_after_gap(OwnPieceCount& own, int missing) {
  // `missing` is at least 1, so the initial 0 never passes for an answer.
  if (own.gap_asked != missing) {
    own.gap_answer = own_piece_after(own.listing, missing);
    own.gap_asked = missing;
  }
  return own.gap_answer;
}

// Own pieces run from 1 up to the piece before `missing`: refused, with the
// reason told, when a piece file comes after it (a gap: a piece lost, or a
// link that leads nowhere), or when the container to be replaced holds
// more. Packing fewer on purpose is the named form's.
bool own_pieces_whole(const char* container, OwnPieceCount& own, std::optional<int> replaced_count,
                      int missing) {
  const PathParts& parts = own.listing.parts;
  const bool replaces_empty = replaced_count == 0;  // whose pack of no piece is its own
  const int after = own_piece_after_gap(own, missing);
  const std::string missing_name = own_piece_name(parts, missing);
  // Tested before the others, so that piece 2 without piece 1 is told as a gap.
  if (after > 0) {
    report(container, "'%s' is missing, but '%s' after it is there", missing_name.c_str(),
           own_piece_name(parts, after).c_str());
    return false;
  }
  if (missing == 1 && !replaces_empty) {
    report(container, "'%s' does not exist", missing_name.c_str());
    return false;
  }
  // `missing` - 1 pieces are there: with piece 5 missing, a container of 5 is refused and one of 4
  // passes.
  if (replaced_count && *replaced_count >= missing) {
    report(container, "it holds %d pieces, but '%s' is missing (to pack fewer, name the pieces)",
           *replaced_count, missing_name.c_str());
    return false;
  }
  return true;
}

}  // namespace

int own_count(const char* container, const PathParts& parts, OwnPieceCount& own,
              std::optional<int> replaced_count) {
  own.listing = list_own_pieces(parts);
  const PieceNumbers& numbers = own.listing.numbers;
  const bool replaces_empty = replaced_count == 0;
  const bool suspect = !own.listing.listed || numbers.next_after_gap > 0 ||
                       (replaced_count && *replaced_count > numbers.run) ||
                       (numbers.run == 0 && !replaces_empty);
  // The limit is not tested on this path; count_to_pack does that.
  if (!suspect) return numbers.run;
  const int last = own.listing.listed ? numbers.run : most_pieces;
  const int missing = first_missing_piece(parts, 1, last);
  if (missing > most_pieces) {
    report_too_many_pieces(container);
    return -1;
  }
  return own_pieces_whole(container, own, replaced_count, missing) ? missing - 1 : -1;
}

int own_count_after_pass(const char* container, OwnPieceCount& own,
                         std::optional<int> replaced_count, int taken, bool ended) {
  // If 3 were taken and piece 4 has appeared since, 5 is the first missing and 4 is found. Looking
  // up to most_pieces + 1 lets one piece too many show.
  const int found =
      ended ? taken : first_missing_piece(own.listing.parts, taken + 1, most_pieces + 1) - 1;
  if (found > most_pieces) {
    report_too_many_pieces(container);
    return -1;
  }
  return own_pieces_whole(container, own, replaced_count, found + 1) ? found : -1;
}
