#include "block_reader.h"

#include <cstring>

#include "platform/files.h"

BlockReader::BlockReader(std::FILE* stream, char* block, std::size_t capacity)
    : stream_(stream), block_(block), capacity_(capacity) {}

const char* BlockReader::ahead(std::size_t size, std::size_t& got) {
  if (end_ - start_ < size && !ended_) fill(size);
  got = end_ - start_ < size ? end_ - start_ : size;
  return block_ + start_;
}

std::size_t BlockReader::take(char* into, std::size_t size) {
  std::size_t got = 0;
  const char* bytes = ahead(size, got);
  std::memcpy(into, bytes, got);
  skip(got);
  return got;
}

std::uint64_t BlockReader::rest() {
  std::uint64_t left = end_ - start_;
  start_ = end_ = 0;
  while (!ended_) {
    fill(capacity_);
    left += end_;
    start_ = end_ = 0;
  }
  return left;
}

void BlockReader::fill(std::size_t size) {
  // What is left of the block moves to its start, where the room after it
  // takes the rest of the bytes asked for: one read of all the room there is.
  if (capacity_ - start_ < size) {
    std::memmove(block_, block_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  const std::size_t room = capacity_ - end_;
  const std::size_t got = read_from_file(stream_, block_ + end_, room, error_);
  end_ += got;
  ended_ = got < room;
}

ContainerHeader take_header(BlockReader& reader, const PathParts& parts) {
  std::size_t available = 0;
  const auto* start =
      reinterpret_cast<const unsigned char*>(reader.ahead(largest_header, available));
  ContainerHeader header = read_header(start, available, reader.error(), parts);
  if (header.outcome == HeaderOutcome::whole)
    reader.skip(static_cast<std::size_t>(header_size(header.table.count)));
  return header;
}
