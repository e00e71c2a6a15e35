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

// The two steps the header is read in, for a reader that needs no piece
// table (piecepack, checking that a file is wholly a container). Each says
// how the header ended if it did (`read` while it goes on), and fills
// `header` as read_header does: the count and its bytes, the piece reached,
// the refused size, the read error. A negative count ends the header as
// refused memory, as its table would be.
ContainerHeader::Outcome read_piece_count(std::FILE* container, ContainerHeader& header,
                                          std::int16_t& count);
ContainerHeader::Outcome read_piece_size(std::FILE* container, ContainerHeader& header, int number,
                                         std::int16_t& size);

// Writes a little-endian 16-bit value: the header as piecepack writes it.
void put_int16(char* at, std::int16_t value);
