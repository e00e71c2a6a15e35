#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace {

long modified_nanoseconds(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec.tv_nsec;
#else
  return status.st_mtim.tv_nsec;
#endif
}

FileId id_of(const struct stat& status) {
  return FileId{true, static_cast<std::uint64_t>(status.st_dev),
                static_cast<std::uint64_t>(status.st_ino)};
}

std::FILE* stream_of(int fd, const char* mode) {
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    (void)close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

std::FILE* open_container(const char* path, FileId& id) {
  // A named pipe is opened so that the open waits for its producer, as any
  // reader's would; everything else without blocking, so that a device
  // cannot hold the open, and is then looked at before anything is read.
  struct stat named {};
  if (stat(path, &named) != 0) return nullptr;
  const bool pipe = S_ISFIFO(named.st_mode);
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK));
  if (fd < 0) return nullptr;
  struct stat status {};
  // The file opened must be of the kind the name was (it may have been replaced since).
  const bool wanted =
      fstat(fd, &status) == 0 && (pipe ? S_ISFIFO(status.st_mode) : S_ISREG(status.st_mode));
  if (!wanted) {
    (void)close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;  // for a message that names the reason
    return nullptr;
  }
  // Reads block from here on, as they would on a descriptor opened plainly.
  if (!pipe && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    (void)close(fd);
    return nullptr;
  }
  id = id_of(status);
  return stream_of(fd, "rb");
}

PieceFile open_piece(const char* path, const FileId& container, bool expect_existing) {
  PieceFile piece;
  if (!expect_existing) {
    // The usual case: nothing is there yet, and the exclusive create is all it costs.
    piece.stream = std::fopen(path, "wbx");
    if (piece.stream != nullptr) {
      piece.opening = PieceOpening::created;
      (void)std::setvbuf(piece.stream, nullptr, _IONBF, 0);
      return piece;
    }
    if (errno != EEXIST) {
      piece.error = errno;
      return piece;
    }
  }
  // Something is (or may be) there. Open it in place, neither emptying it
  // nor waiting on a pipe or a device, and look at what it is. A link to a
  // regular file is followed; a dangling one is created through, as a plain
  // open would.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    piece.error = errno;
    // A pipe nobody reads (ENXIO) or a socket is no place for a piece.
    struct stat status {};
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
      piece.opening = PieceOpening::not_regular;
    }
    return piece;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    piece.error = errno;
    (void)close(fd);
    return piece;
  }
  if (!S_ISREG(status.st_mode) || same_file(id_of(status), container)) {
    piece.opening =
        S_ISREG(status.st_mode) ? PieceOpening::is_container : PieceOpening::not_regular;
    (void)close(fd);
    return piece;
  }
  piece.stream = stream_of(fd, "wb");
  if (piece.stream == nullptr) {
    piece.error = errno;
    return piece;
  }
  (void)std::setvbuf(piece.stream, nullptr, _IONBF, 0);
  piece.opening = PieceOpening::existing;
  piece.old_size = static_cast<std::uint64_t>(status.st_size);
  return piece;
}

bool cut_file(std::FILE* stream, std::uint64_t length) {
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

PathKind look_at_path(const char* path, const FileId& container, int* error) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    // Nothing there (or a dangling link, which a piece is created through).
    if (errno == ENOENT) return PathKind::missing;
    if (error != nullptr) *error = errno;
    return PathKind::unreachable;
  }
  if (S_ISDIR(status.st_mode)) {
    if (error != nullptr) *error = EISDIR;
    return PathKind::directory;
  }
  if (!S_ISREG(status.st_mode)) return PathKind::other;
  return same_file(id_of(status), container) ? PathKind::container : PathKind::regular;
}

PieceRead read_piece_file(const char* path, char* buffer, std::size_t capacity) {
  PieceRead piece;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    piece.error = errno;
    struct stat named {};
    if (errno == ENOENT) {
      piece.outcome = PieceReadOutcome::missing;
    } else if (stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
      piece.outcome = PieceReadOutcome::not_regular;  // a socket, a pipe nobody writes
    } else {
      piece.outcome = PieceReadOutcome::cannot_open;
    }
    return piece;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    piece.error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    piece.outcome = PieceReadOutcome::not_regular;
  } else if (static_cast<std::uint64_t>(status.st_size) > capacity) {
    piece.outcome = PieceReadOutcome::too_large;
    piece.file_size = static_cast<std::uint64_t>(status.st_size);
  } else {
    piece.file_size = static_cast<std::uint64_t>(status.st_size);
    piece.id = id_of(status);
    piece.modified = FileTime{static_cast<std::int64_t>(status.st_mtime),
                              static_cast<std::uint32_t>(modified_nanoseconds(status))};
    // One read as a rule: it asks for a byte more than the size and gets the
    // size, at the end of the file. Fewer bytes read on, up to the end.
    const std::size_t wanted = static_cast<std::size_t>(piece.file_size) + 1;
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t now = read(fd, buffer + got, wanted - got);
      if (now < 0 && errno == EINTR) continue;
      if (now < 0) {
        piece.error = errno;
        break;
      }
      if (now == 0) break;
      got += static_cast<std::size_t>(now);
      if (got == piece.file_size) break;  // asked for one more and got the size: the end
    }
    piece.size = got;
    if (piece.error == 0) {
      piece.outcome = got == piece.file_size ? PieceReadOutcome::read : PieceReadOutcome::changed;
    }
  }
  (void)close(fd);
  return piece;
}

bool file_size(std::FILE* stream, std::uint64_t& size) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

std::vector<std::string> names_in_directory(const char* directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(*directory == '\0' ? "." : directory);
  if (listing == nullptr) return names;
  // One thread: readdir is safe here (readdir_r is deprecated).
  // cppcheck-suppress readdirCalled
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  (void)closedir(listing);
  return names;
}
