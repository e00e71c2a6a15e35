// The piece table: per piece, its size and its output path, in piece order.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Allocates count records, or returns false when memory is refused. A
// negative count asks for a table of negative size and is always refused.
bool allocate_piece_table(PieceTable& table, std::int16_t count);
