#include "own_pieces.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/piece_table.h"
#include "platform/files.h"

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
  int number = from;
  while (number <= last && piece_file_at(parts, number)) ++number;
  return number;
}

int own_piece_after(const OwnPieceListing& listing, int missing) {
  if (listing.listed) {
    const std::vector<int>& numbers = listing.numbers.numbers;
    for (auto at = std::upper_bound(numbers.begin(), numbers.end(), missing); at != numbers.end();
         ++at) {
      if (piece_file_at(listing.parts, *at)) return *at;
    }
    return 0;
  }
  for (int number = missing + 1; number <= most_pieces + 1; ++number) {
    if (piece_file_at(listing.parts, number)) return number;
  }
  return 0;
}
