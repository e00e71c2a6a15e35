// Reads a container's header into a piece table and checks all of it before
// any piece is written: the count, every size, and every piece's path.
#pragma once

#include <cstdint>
#include <cstdio>

#include "container/piece_path.h"
#include "container/piece_table.h"

struct ContainerHeader {
  enum class Outcome {
    read,             // the table is complete and every path fits
    read_failed,      // the stream reported a read error
    count_cut_short,  // the file ends inside the piece count
    sizes_cut_short,  // the file ends inside the size table
    size_too_large,   // a size has its top bit set
    path_too_long,    // a piece path is too long, or the container path was shortened
    no_memory,        // the table was refused (always so for a negative count)
  };
  Outcome outcome = Outcome::read;
  PieceTable table;
  std::int16_t largest = 0;     // the largest size, at least 0
  int piece = 0;                // 1-based piece where reading stopped, 0 for the count
  std::size_t count_bytes = 0;  // bytes of the count that were there
  std::uint16_t bad_size = 0;   // the size that was refused, as unsigned
  int error = 0;                // errno of a read error
};

// The header's size for `count` pieces: the count and a size for each.
constexpr std::uint64_t header_size(int count) {
  return 2 + 2 * static_cast<std::uint64_t>(count);
}

// Reads the count and the size table from the start of the stream, composing
// each record's path right after its size. On success the stream stands at
// the start of the data region.
ContainerHeader read_header(std::FILE* container, const PathParts& parts);
