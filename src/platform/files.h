// Opening the container and the piece files: which files the tools agree to
// read and write, answered by the operating system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A file's identity, whatever name it was reached by (device and inode; on
// Windows volume serial number and file index).
struct FileId {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

inline bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// An open container, closed when it goes. It is only read: closing it cannot
// lose anything.
struct ContainerCloser {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using ContainerStream = std::unique_ptr<std::FILE, ContainerCloser>;

// Opens a container for binary reading: a regular file, or a named pipe
// that a producer writes into. Anything else (missing, a directory, a
// device, a socket) gives null, without reading from it and without waiting
// in the open. On success `id` is the container's identity.
std::FILE* open_container(const char* path, FileId& id);

// How a piece's file was opened.
enum class PieceOpening {
  created,       // nothing was there: a new, empty file
  existing,      // an existing regular file, opened in place and not emptied
  failed,        // it cannot be opened or created; `error` holds the errno
  not_regular,   // something is there that is not a regular file (a pipe, a device)
  is_container,  // the very file of the container, by another name
};

struct PieceFile {
  PieceOpening opening = PieceOpening::failed;
  std::FILE* stream = nullptr;  // binary, unbuffered, positioned at 0; null unless opened
  std::uint64_t old_size = 0;   // the size an existing file had
  int error = 0;
};

// Opens the piece's file for writing. An existing file is looked at first,
// opened without emptying it and without blocking, and refused unless it is
// a regular file other than the container. A new file costs one system call
// unless `expect_existing` (a re-run, where pieces are there): then the
// careful open comes first, and a missing file is created by it.
PieceFile open_piece(const char* path, const FileId& container, bool expect_existing);

// Cuts the file behind the stream to `length` bytes, after writing out what
// the stream holds. Returns false and sets errno on failure.
bool cut_file(std::FILE* stream, std::uint64_t length);

// What is at a path, for a piece piecesplit would write there.
enum class PathKind {
  missing,      // nothing: the piece would be created
  regular,      // a regular file: it would be replaced
  container,    // the container itself, by another name: it would be skipped
  directory,    // a directory: the piece cannot be created
  other,        // a pipe, a device, a socket: it would be skipped
  unreachable,  // the path cannot be looked at (a name too long): nor could it be created
};

// How open_piece would come out on a path of this kind.
inline PieceOpening opening_at(PathKind kind) {
  switch (kind) {
    case PathKind::missing:
      return PieceOpening::created;
    case PathKind::regular:
      return PieceOpening::existing;
    case PathKind::container:
      return PieceOpening::is_container;
    case PathKind::other:
      return PieceOpening::not_regular;
    case PathKind::directory:
    case PathKind::unreachable:
      break;
  }
  return PieceOpening::failed;
}

// Looks at the path, links followed; on POSIX one system call. For a
// directory and a path that cannot be reached, `error` (if given) gets the
// errno that creating the piece there would fail with.
PathKind look_at_path(const char* path, const FileId& container, int* error = nullptr);

// A file's last-write time: seconds since 1970-01-01 00:00:00 universal time.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

inline bool is_later(const FileTime& a, const FileTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

// A piece file read whole, for packing.
enum class PieceReadOutcome {
  read,         // `size` bytes are in the buffer
  missing,      // no file at the path
  cannot_open,  // it is there but cannot be opened; `error` holds the errno
  failed,       // it cannot be read; `error` holds the errno
  not_regular,  // it is a directory, a pipe, a device, a socket
  too_large,    // it holds more than the buffer's capacity (`file_size`)
  changed,      // it read as more or fewer bytes than its size (`size` of `file_size`)
};

struct PieceRead {
  PieceReadOutcome outcome = PieceReadOutcome::failed;
  std::size_t size = 0;
  std::uint64_t file_size = 0;
  FileTime modified;
  FileId id;
  int error = 0;
};

// Opens the file (without waiting on a pipe or a device), looks at it, reads
// it into the buffer if it is a regular file of at most `capacity` bytes, and
// closes it: open, fstat, read, close. The read asks for one byte more than
// the file's size, so that a file whose bytes are not what its size says
// (it changed since, or it is a file in /proc) is told: the buffer holds
// `capacity` + 1 bytes.
PieceRead read_piece_file(const char* path, char* buffer, std::size_t capacity);

// The size of the file behind an open stream. Returns false on failure.
bool file_size(std::FILE* stream, std::uint64_t& size);

// The names in a directory ("" for the current one), in no order, as paths
// of the code page take them (on Windows a name the ANSI code page cannot
// hold exactly is left out: no path could name it); empty when the
// directory cannot be read.
std::vector<std::string> names_in_directory(const char* directory);
