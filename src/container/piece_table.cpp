#include "container/piece_table.h"

#include <new>

std::size_t read_int16(std::FILE* stream, std::int16_t& value) {
  unsigned char bytes[2] = {0, 0};
  const std::size_t got = std::fread(bytes, 1, 2, stream);
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
  return got;
}

bool allocate_piece_table(PieceTable& table, std::int16_t count) {
  if (count < 0) return false;
  table.records.reset(new (std::nothrow) PieceRecord[static_cast<std::size_t>(count)]);
  if (count > 0 && !table.records) return false;
  table.count = count;
  return true;
}
