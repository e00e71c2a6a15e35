#include "container/container_header.h"

#include <algorithm>

namespace {

// Little-endian signed 16-bit values, as every number of the format is.
std::int16_t get_int16(const unsigned char* at) {
  // Joined as unsigned, then reinterpreted as signed: FF FF is 65535 and becomes -1, so a set top
  // bit shows up as a negative value.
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

  // A short header is either the end of the bytes or a failed read.
  HeaderOutcome short_read(HeaderOutcome at_end, HeaderFields& fields) const {
    if (read_error == 0) return at_end;
    fields.error = read_error;
    return HeaderOutcome::read_failed;
  }
};

// The one reading of a header's bytes: the count, handed to `take_count`,
// then each size in turn, handed to `take_size` with its piece number; each
// answers HeaderOutcome::whole to go on, or what stops the reading there.
template <class TakeCount, class TakeSize>
void read_fields(HeaderBytes bytes, HeaderFields& fields, TakeCount take_count,
                 TakeSize take_size) {
  std::int16_t count = 0;
  fields.count_bytes = bytes.take(count);
  if (fields.count_bytes < 2) {
    fields.outcome = bytes.short_read(HeaderOutcome::count_cut_short, fields);
    return;
  }
  if (count < 0) {
    fields.bad_count = static_cast<std::uint16_t>(count);
    fields.outcome = HeaderOutcome::negative_count;
    return;
  }
  fields.count = count;
  fields.outcome = take_count(count);
  for (int number = 1; number <= count && fields.outcome == HeaderOutcome::whole; ++number) {
    fields.piece = number;
    std::int16_t size = 0;
    if (bytes.take(size) < 2) {
      fields.outcome = bytes.short_read(HeaderOutcome::sizes_cut_short, fields);
    } else if (size < 0) {
      fields.bad_size = static_cast<std::uint16_t>(size);
      fields.outcome = HeaderOutcome::negative_size;
    } else {
      fields.outcome = take_size(number, size);
    }
  }
  if (fields.outcome == HeaderOutcome::whole) fields.piece = 0;
}

}  // namespace

ContainerHeader read_header(const unsigned char* start, std::size_t available, int read_error,
                            const PathParts& parts) {
  ContainerHeader header;
  const auto take_count = [&header](std::int16_t count) {
    return allocate_piece_table(header.table, count) ? HeaderOutcome::whole
                                                     : HeaderOutcome::no_memory;
  };
  const auto take_size = [&header, &parts](int number, std::int16_t size) {
    PieceRecord& record = header.table.records[static_cast<std::size_t>(number) - 1];
    record.size = size;
    header.largest = std::max(header.largest, size);
    // A shortened part names another directory or file than the
    // container's, so its pieces must not be written there.
    if (parts.shortened || !make_piece_path(parts, number, record.path))
      return HeaderOutcome::path_too_long;
    return HeaderOutcome::whole;
  };
  read_fields(HeaderBytes{start, available, read_error}, header, take_count, take_size);
  return header;
}

HeaderFields check_whole_container(const unsigned char* start, std::size_t available,
                                   std::uint64_t file_size) {
  HeaderFields check;
  std::uint64_t needed = 0;
  const auto take_count = [&needed](std::int16_t count) {
    needed = header_size(count);
    return HeaderOutcome::whole;
  };
  const auto take_size = [&needed](int, std::int16_t size) {
    needed += static_cast<std::uint64_t>(size);
    return HeaderOutcome::whole;
  };
  read_fields(HeaderBytes{start, available, 0}, check, take_count, take_size);
  if (check.outcome != HeaderOutcome::whole) return check;
  if (file_size < needed) {
    check.outcome = HeaderOutcome::data_short;
    check.bytes = needed - file_size;
  } else if (file_size > needed) {
    check.outcome = HeaderOutcome::bytes_after;
    check.bytes = file_size - needed;
  }
  return check;
}

void put_piece_count(unsigned char* header, int count) {
  put_int16(header, count);
}

void put_piece_size(unsigned char* header, int number, int size) {
  // Number 0 would overwrite the count.
  put_int16(header + 2 * static_cast<std::size_t>(number), size);
}
