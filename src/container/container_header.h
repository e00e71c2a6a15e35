// The container's header: a signed 16-bit piece count, then one signed
// 16-bit size per piece, all little-endian; the pieces' bytes follow end to
// end. One reading of those bytes serves both uses of it: the piece table
// read and checked before any piece is written (the count, every size and
// every piece's path), and the check that a file's size is wholly a
// container; and the header written.
// (container/ knows the format in bytes: it includes nothing but the standard
// library and container/, and works on bytes in memory alone, never a file.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/piece_path.h"
#include "container/piece_table.h"

// What a header's bytes came to, read front to back.
enum class HeaderOutcome {
  whole,            // every size read (read_header: every path fits; check_whole_container:
                    // exactly the bytes the sizes say follow)
  read_failed,      // a read of the container failed within the header (`error`)
  count_cut_short,  // the bytes end inside the piece count (`count_bytes` of it)
  sizes_cut_short,  // the bytes end inside the size table, at `piece`
  negative_count,   // the count has its top bit set (`bad_count`)
  negative_size,    // the size of `piece` has its top bit set (`bad_size`)
  path_too_long,    // read_header: the path of `piece` is too long, or the container path
                    // was shortened
  no_memory,        // read_header: the table was refused
  data_short,       // check_whole_container: the data region is `bytes` short
  bytes_after,      // check_whole_container: `bytes` follow the last piece
};

// Where the reading of a header stopped, and why.
struct HeaderFields {
  HeaderOutcome outcome = HeaderOutcome::whole;
  int count = 0;                // the piece count, once read
  int piece = 0;                // 1-based piece where reading stopped, 0 for the count
  std::size_t count_bytes = 0;  // bytes of the count that were there
  std::uint16_t bad_size = 0;   // the size that was refused, as unsigned
  std::uint16_t bad_count = 0;  // the count that was refused, as unsigned
  int error = 0;                // errno of a read error
  std::uint64_t bytes = 0;      // bytes missing or left over
};

// A header read for its pieces: its table as well.
struct ContainerHeader : HeaderFields {
  PieceTable table;
  std::int16_t largest = 0;  // the largest size, at least 0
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
// there. Once whole, the data region starts header_size(count) bytes in.
ContainerHeader read_header(const unsigned char* start, std::size_t available, int read_error,
                            const PathParts& parts);

// Whether a file of `file_size` bytes, whose first `available` bytes (all
// of its header, or all of the file, whichever is shorter) are `start`, is
// wholly a container: its header accounts for every byte.
HeaderFields check_whole_container(const unsigned char* start, std::size_t available,
                                   std::uint64_t file_size);

// Writes the header's count and the size of piece `number` (from 1) into a
// header of header_size(count) bytes.
void put_piece_count(unsigned char* header, int count);
void put_piece_size(unsigned char* header, int number, int size);
