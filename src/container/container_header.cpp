#include "container/container_header.h"

#include <cerrno>

namespace {

// A short read is either the end of the file or a read error.
ContainerHeader::Outcome short_read(std::FILE* container, ContainerHeader::Outcome at_end,
                                    ContainerHeader& header) {
  if (std::ferror(container) == 0) return at_end;
  header.error = errno;
  return ContainerHeader::Outcome::read_failed;
}

}  // namespace

ContainerHeader read_header(std::FILE* container, const PathParts& parts) {
  using Outcome = ContainerHeader::Outcome;
  ContainerHeader header;
  std::int16_t count = 0;
  errno = 0;
  header.count_bytes = read_int16(container, count);
  if (header.count_bytes < 2) {
    header.outcome = short_read(container, Outcome::count_cut_short, header);
    return header;
  }
  if (!allocate_piece_table(header.table, count)) {
    header.outcome = Outcome::no_memory;
    return header;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    PieceRecord& record = header.table.records[i];
    header.piece = static_cast<int>(i) + 1;
    if (read_int16(container, record.size) < 2) {
      header.outcome = short_read(container, Outcome::sizes_cut_short, header);
      return header;
    }
    if (record.size < 0) {
      header.outcome = Outcome::size_too_large;
      header.bad_size = static_cast<std::uint16_t>(record.size);
      return header;
    }
    note_size(record.size, header.largest);
    // A shortened part names another directory or file than the
    // container's, so its pieces must not be written there.
    if (parts.shortened || !make_piece_path(parts, header.piece, record.path)) {
      header.outcome = Outcome::path_too_long;
      return header;
    }
  }
  header.piece = 0;
  return header;
}
