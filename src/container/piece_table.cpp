/*
 * Allocates the records for a piece count; exhausted memory gives false instead of an exception.
 */
#include "container/piece_table.h"

#include <new>

bool allocate_piece_table(PieceTable& table, std::int16_t count) {
  if (count < 0) return false;
  table.records.reset(new (std::nothrow) PieceRecord[static_cast<std::size_t>(count)]);
  if (count > 0 && !table.records) return false;
  table.count = count;
  return true;
}
