// A container read front to back through one block of memory, with the
// system's own reads (platform/files.h: read_from_file), each byte read
// once: its header from the first block, then the pieces' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "container/container_header.h"

class BlockReader {
 public:
  // Reads `stream` into `block`, which holds `capacity` bytes.
  BlockReader(std::FILE* stream, char* block, std::size_t capacity);

  // The next `size` bytes (at most the block's capacity), read as far as they
  // are needed, without taking them: `got` of them, fewer at the end of the
  // file or where a read failed. Valid until the next call.
  const char* ahead(std::size_t size, std::size_t& got);
  // Takes `size` of the bytes ahead.
  void skip(std::size_t size) { start_ += size; }
  // Takes the next `size` bytes (at most the block's capacity) into `into`;
  // returns how many there were.
  std::size_t take(char* into, std::size_t size);
  // Reads to the end, and takes what is left; returns its byte count.
  std::uint64_t rest();

  // The errno of the read that failed, 0 while none has.
  int error() const { return error_; }

 private:
  void fill(std::size_t size);

  std::FILE* stream_;
  char* block_;
  std::size_t capacity_;
  std::size_t start_ = 0;  // the next byte not taken
  std::size_t end_ = 0;    // the end of the bytes read
  bool ended_ = false;     // the end of the file, or a failed read
  int error_ = 0;
};

// Reads the container's header from the reader's first bytes and, where it
// is whole, takes it: the reader is at the data region then.
ContainerHeader take_header(BlockReader& reader, const PathParts& parts);
