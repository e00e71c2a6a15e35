#include "own_pieces.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/piece_table.h"
#include "piece_files.h"
#include "platform/files.h"

namespace {

// A name too long for a file is no piece's.
bool piece_file_at(const PathParts& parts, int number) {
  char path[piece_path_size];
  return make_piece_path(parts, number, path) && file_there(look_at_path(path));
}

// The parts of the names the piece files have in the directory: the names
// piecesplit gave them, as the system made them (Windows drops a name's
// trailing dots and spaces: `pack.bin.` gives `pack.bin_01`).
PathParts parts_as_named(const PathParts& parts) {
  PathParts named = parts;
  char first[piece_path_size];
  if (!make_piece_path(parts, 1, first)) return named;
  const std::size_t dropped = std::strlen(first) - used_path_length(first);
  const std::size_t extension = std::strlen(named.extension);
  if (dropped <= extension) named.extension[extension - dropped] = '\0';
  return named;
}

}  // namespace

OwnPieceListing list_own_pieces(const PathParts& parts) {
  OwnPieceListing listing;
  listing.parts = parts;
  const std::string directory = std::string(parts.drive) + parts.directory;
  const std::vector<std::string> names = names_in_directory(directory.c_str());
  // A directory that can be read lists "." and ".." at least (all but a
  // Windows drive's root, which then holds no piece either).
  listing.listed = !names.empty();
  listing.numbers = piece_numbers_in(parts_as_named(parts), names, most_pieces + 1);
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
