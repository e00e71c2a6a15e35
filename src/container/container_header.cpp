#include "container/container_header.h"

#include <algorithm>
#include <cerrno>

namespace {

using Outcome = ContainerHeader::Outcome;

// A short read is either the end of the file or a read error.
Outcome short_read(std::FILE* container, Outcome at_end, ContainerHeader& header) {
  if (std::ferror(container) == 0) return at_end;
  header.error = errno;
  return Outcome::read_failed;
}

}  // namespace

Outcome read_piece_count(std::FILE* container, ContainerHeader& header, std::int16_t& count) {
  errno = 0;
  header.count_bytes = read_int16(container, count);
  if (header.count_bytes < 2) return short_read(container, Outcome::count_cut_short, header);
  return count < 0 ? Outcome::no_memory : Outcome::read;
}

Outcome read_piece_size(std::FILE* container, ContainerHeader& header, int number,
                        std::int16_t& size) {
  header.piece = number;
  if (read_int16(container, size) < 2)
    return short_read(container, Outcome::sizes_cut_short, header);
  if (size < 0) {
    header.bad_size = static_cast<std::uint16_t>(size);
    return Outcome::size_too_large;
  }
  return Outcome::read;
}

ContainerHeader read_header(std::FILE* container, const PathParts& parts) {
  ContainerHeader header;
  std::int16_t count = 0;
  header.outcome = read_piece_count(container, header, count);
  if (header.outcome != Outcome::read) return header;
  if (!allocate_piece_table(header.table, count)) {
    header.outcome = Outcome::no_memory;
    return header;
  }
  for (int number = 1; number <= count; ++number) {
    PieceRecord& record = header.table.records[static_cast<std::size_t>(number) - 1];
    header.outcome = read_piece_size(container, header, number, record.size);
    if (header.outcome != Outcome::read) return header;
    header.largest = std::max(header.largest, record.size);
    // A shortened part names another directory or file than the
    // container's, so its pieces must not be written there.
    if (parts.shortened || !make_piece_path(parts, number, record.path)) {
      header.outcome = Outcome::path_too_long;
      return header;
    }
  }
  header.piece = 0;
  return header;
}

void put_int16(char* at, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<char>(bits & 0xFF);
  at[1] = static_cast<char>(bits >> 8);
}
