// The container's header: a signed 16-bit piece count, then one signed
// 16-bit size per piece, all little-endian; the pieces' bytes follow end to
// end. The piece table holds, per piece, its size and its output path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "container/piece_path.h"

// The most pieces a container holds, and the most bytes a piece does: what a
// signed 16-bit count and size can say.
constexpr int most_pieces = 32767;
constexpr int largest_piece = 32767;

struct PieceRecord {
  char path[piece_path_size];
  std::int16_t size;
};

struct PieceTable {
  std::int16_t count = 0;
  std::unique_ptr<PieceRecord[]> records;
};

// Reads the next little-endian signed 16-bit value from the stream. Returns
// the number of bytes that were there (2 on success, fewer at the end).
std::size_t read_int16(std::FILE* stream, std::int16_t& value);

// Allocates count records, or returns false when memory is refused. A
// negative count asks for a table of negative size and is always refused.
bool allocate_piece_table(PieceTable& table, std::int16_t count);
