#include "container/container_header.h"

#include <algorithm>

namespace {

using Outcome = ContainerHeader::Outcome;

// Little-endian signed 16-bit values, as every number of the format is.
std::int16_t get_int16(const unsigned char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void put_int16(unsigned char* at, int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<unsigned char>(bits & 0xFF);
  at[1] = static_cast<unsigned char>(bits >> 8);
}

// The header's bytes, read front to back; past its end, what stopped them.
struct HeaderBytes {
  const unsigned char* start;
  std::size_t available;
  int read_error;
  std::size_t at = 0;

  // Takes the next value; returns the bytes that were there (2, or fewer at the end).
  std::size_t take(std::int16_t& value) {
    const std::size_t got = std::min<std::size_t>(2, available - at);
    value = got == 2 ? get_int16(start + at) : std::int16_t{0};
    at += got;
    return got;
  }

  // A short header is either the end of the file or a failed read.
  Outcome short_read(Outcome at_end, ContainerHeader& header) const {
    if (read_error == 0) return at_end;
    header.error = read_error;
    return Outcome::read_failed;
  }
};

Outcome read_piece_count(HeaderBytes& bytes, ContainerHeader& header, std::int16_t& count) {
  header.count_bytes = bytes.take(count);
  if (header.count_bytes < 2) return bytes.short_read(Outcome::count_cut_short, header);
  if (count >= 0) return Outcome::read;
  header.bad_count = static_cast<std::uint16_t>(count);
  return Outcome::negative_count;
}

Outcome read_piece_size(HeaderBytes& bytes, ContainerHeader& header, int number,
                        std::int16_t& size) {
  header.piece = number;
  if (bytes.take(size) < 2) return bytes.short_read(Outcome::sizes_cut_short, header);
  if (size < 0) {
    header.bad_size = static_cast<std::uint16_t>(size);
    return Outcome::negative_size;
  }
  return Outcome::read;
}

}  // namespace

ContainerHeader read_header(const unsigned char* start, std::size_t available, int read_error,
                            const PathParts& parts) {
  HeaderBytes bytes{start, available, read_error};
  ContainerHeader header;
  std::int16_t count = 0;
  header.outcome = read_piece_count(bytes, header, count);
  if (header.outcome != Outcome::read) return header;
  if (!allocate_piece_table(header.table, count)) {
    header.outcome = Outcome::no_memory;
    return header;
  }
  for (int number = 1; number <= count; ++number) {
    PieceRecord& record = header.table.records[static_cast<std::size_t>(number) - 1];
    header.outcome = read_piece_size(bytes, header, number, record.size);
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

WholeContainer check_whole_container(const unsigned char* start, std::size_t available,
                                     std::uint64_t file_size) {
  using Whole = WholeContainer::Outcome;
  WholeContainer check;
  if (available < 2) {
    check.outcome = Whole::count_cut_short;
    return check;
  }
  const int count = get_int16(start);
  if (count < 0) {
    check.outcome = Whole::negative_count;
    check.bad_count = static_cast<std::uint16_t>(count);
    return check;
  }
  check.count = count;
  std::uint64_t needed = header_size(count);
  for (int number = 1; number <= count; ++number) {
    const std::size_t at = 2 * static_cast<std::size_t>(number);
    if (at + 2 > available) {
      check.outcome = Whole::sizes_cut_short;
      return check;
    }
    const int size = get_int16(start + at);
    if (size < 0) {
      check.outcome = Whole::negative_size;
      check.piece = number;
      check.bad_size = static_cast<std::uint16_t>(size);
      return check;
    }
    needed += static_cast<std::uint64_t>(size);
  }
  if (file_size < needed) {
    check.outcome = Whole::data_short;
    check.bytes = needed - file_size;
  } else if (file_size > needed) {
    check.outcome = Whole::bytes_after;
    check.bytes = file_size - needed;
  }
  return check;
}

void put_piece_count(unsigned char* header, int count) {
  put_int16(header, count);
}

void put_piece_size(unsigned char* header, int number, int size) {
  put_int16(header + 2 * static_cast<std::size_t>(number), size);
}
