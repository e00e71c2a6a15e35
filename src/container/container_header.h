// The container's header: a signed 16-bit piece count, then one signed
// 16-bit size per piece, all little-endian; the pieces' bytes follow end to
// end. Read into a piece table and checked before any piece is written (the
// count, every size and every piece's path), checked whole against a file's
// size, and written.
// (container/ knows the format in bytes: it includes nothing but the standard
// library and container/, and touches no file.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/piece_path.h"
#include "container/piece_table.h"

struct ContainerHeader {
  enum class Outcome {
    read,             // the table is complete and every path fits
    read_failed,      // a read of the container failed within the header
    count_cut_short,  // the file ends inside the piece count
    sizes_cut_short,  // the file ends inside the size table
    negative_count,   // the count has its top bit set
    negative_size,    // a size has its top bit set
    path_too_long,    // a piece path is too long, or the container path was shortened
    no_memory,        // the table was refused
  };
  Outcome outcome = Outcome::read;
  PieceTable table;
  std::int16_t largest = 0;     // the largest size, at least 0
  int piece = 0;                // 1-based piece where reading stopped, 0 for the count
  std::size_t count_bytes = 0;  // bytes of the count that were there
  std::uint16_t bad_size = 0;   // the size that was refused, as unsigned
  std::uint16_t bad_count = 0;  // the count that was refused, as unsigned
  int error = 0;                // errno of a read error
};

// The header's size for `count` pieces: the count and a size for each.
constexpr std::uint64_t header_size(int count) {
  return 2 + 2 * static_cast<std::uint64_t>(count);
}

// The most bytes a header can take: the count and 32767 sizes.
constexpr std::size_t largest_header = 2 + 2 * static_cast<std::size_t>(most_pieces);

// Reads the count and the size table from `start`, the container's first
// `available` bytes (at least its whole header where the container holds
// one: largest_header bytes, or all of a shorter container), composing each
// record's path right after its size. `read_error` is the errno of the read
// that stopped short of largest_header bytes, 0 where the container ended
// there. On success the data region starts header_size(count) bytes in.
ContainerHeader read_header(const unsigned char* start, std::size_t available, int read_error,
                            const PathParts& parts);

// Whether a file is wholly a container: its header accounts for every byte.
struct WholeContainer {
  enum class Outcome {
    whole,            // exactly the header and the bytes its sizes say
    count_cut_short,  // the bytes end inside the piece count
    sizes_cut_short,  // the bytes end inside the size table
    negative_count,   // the count has its top bit set
    negative_size,    // the size of `piece` has its top bit set (`bad_size`)
    data_short,       // the data region is `bytes` short
    bytes_after,      // `bytes` follow the last piece
  };
  Outcome outcome = Outcome::whole;
  int count = 0;                // the piece count, once read
  int piece = 0;                // the piece whose size was refused
  std::uint16_t bad_size = 0;   // that size, as unsigned
  std::uint16_t bad_count = 0;  // a count refused, as unsigned
  std::uint64_t bytes = 0;      // bytes missing or left over
};

// Checks a file of `file_size` bytes whose first `available` bytes (all of
// its header, or all of the file, whichever is shorter) are `start`.
WholeContainer check_whole_container(const unsigned char* start, std::size_t available,
                                     std::uint64_t file_size);

// Writes the header's count and the size of piece `number` (from 1) into a
// header of header_size(count) bytes.
void put_piece_count(unsigned char* header, int count);
void put_piece_size(unsigned char* header, int number, int size);
