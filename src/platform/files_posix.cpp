#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ending_signals_posix.h"
#include "platform/files.h"
#include "platform/stat_times_posix.h"

namespace {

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

std::FILE* open_file_for_reading(const char* path, FileId& id) {
  // A named pipe is opened so that the open waits for its producer, as any
  // reader's would; everything else without blocking, so that a device
  // cannot hold the open, and is then looked at before anything is read.
  struct stat named {};
  if (stat(path, &named) != 0) return nullptr;
  // What is no file is not even opened: a device's open may act on it.
  if (!S_ISREG(named.st_mode) && !S_ISFIFO(named.st_mode)) {
    errno = S_ISDIR(named.st_mode) ? EISDIR : ENODEV;
    return nullptr;
  }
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

OpenedFile open_file_for_writing(const char* path, const FileId& refuse, bool expect_existing) {
  OpenedFile file;
  if (!expect_existing) {
    // The usual case: nothing is there yet, and the exclusive create is all it costs.
    file.stream = std::fopen(path, "wbx");
    if (file.stream != nullptr) {
      file.opening = WriteOpening::created;
      (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
      return file;
    }
    if (errno != EEXIST) {
      file.error = errno;
      return file;
    }
  }
  // Something is (or may be) there. Open it in place, neither emptying it
  // nor waiting on a pipe or a device, and look at what it is. A link to a
  // regular file is followed; a dangling one is created through, as a plain
  // open would.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    file.error = errno;
    // A pipe nobody reads (ENXIO) or a socket is no place to write to.
    struct stat status {};
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
      file.opening = WriteOpening::not_regular;
    }
    return file;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    file.error = errno;
    (void)close(fd);
    return file;
  }
  if (!S_ISREG(status.st_mode) || same_file(id_of(status), refuse)) {
    file.opening = S_ISREG(status.st_mode) ? WriteOpening::refused : WriteOpening::not_regular;
    (void)close(fd);
    return file;
  }
  file.stream = stream_of(fd, "wb");
  if (file.stream == nullptr) {
    file.error = errno;
    return file;
  }
  (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
  file.opening = WriteOpening::existing;
  file.old_size = static_cast<std::uint64_t>(status.st_size);
  file.id = id_of(status);
  return file;
}

bool cut_file(std::FILE* stream, std::uint64_t length) {
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

std::size_t write_to_file(std::FILE* stream, const void* bytes, std::size_t size) {
  const int fd = fileno(stream);
  const auto* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write(fd, next + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) break;
    if (written == 0) {  // takes nothing and says nothing: as full as a disk can be
      errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

std::size_t used_path_length(const char* path) {
  return std::strlen(path);
}

void cut_if_ended(std::FILE* stream, std::uint64_t length) {
  arm_ending_signals();
  note_cut(fileno(stream), static_cast<off_t>(length));
}

void keep_if_ended() {
  note_cut(-1, 0);
}

PathLook look_at_path(const char* path) {
  PathLook look;
  struct stat status {};
  if (stat(path, &status) != 0) {
    // Nothing there (or a dangling link, which a file is created through).
    if (errno == ENOENT) return look;
    look.kind = PathKind::unreachable;
    look.error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    look.kind = PathKind::directory;
    look.error = EISDIR;
  } else if (S_ISREG(status.st_mode)) {
    look.kind = PathKind::regular;
    look.id = id_of(status);
  } else {
    look.kind = PathKind::other;
  }
  return look;
}

FileRead read_whole_file(const char* path, char* buffer, std::size_t capacity) {
  FileRead file;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    struct stat named {};
    if (errno == ENOENT) {
      file.outcome = FileReadOutcome::missing;
    } else if (stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
      file.outcome = FileReadOutcome::not_regular;  // a socket, a pipe nobody writes
    } else {
      file.outcome = FileReadOutcome::cannot_open;
    }
    return file;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    file.error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    file.outcome = FileReadOutcome::not_regular;
  } else if (static_cast<std::uint64_t>(status.st_size) > capacity) {
    file.outcome = FileReadOutcome::too_large;
    file.file_size = static_cast<std::uint64_t>(status.st_size);
  } else {
    file.file_size = static_cast<std::uint64_t>(status.st_size);
    file.id = id_of(status);
    const timespec modified = modified_time(status);
    file.modified = FileTime{static_cast<std::int64_t>(modified.tv_sec),
                             static_cast<std::uint32_t>(modified.tv_nsec)};
    // One read as a rule: it asks for a byte more than the size and gets the
    // size, at the end of the file. Fewer bytes read on, up to the end.
    const std::size_t wanted = static_cast<std::size_t>(file.file_size) + 1;
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t now = read(fd, buffer + got, wanted - got);
      if (now < 0 && errno == EINTR) continue;
      if (now < 0) {
        file.error = errno;
        break;
      }
      if (now == 0) break;
      got += static_cast<std::size_t>(now);
      if (got == file.file_size) break;  // asked for one more and got the size: the end
    }
    file.size = got;
    if (file.error == 0) {
      file.outcome = got == file.file_size ? FileReadOutcome::read : FileReadOutcome::changed;
    }
  }
  (void)close(fd);
  return file;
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

Removal remove_by_name(const char* path, std::FILE* stream, int& error) {
  struct stat named {};
  struct stat opened {};
  if (lstat(path, &named) != 0 || (stream != nullptr && fstat(fileno(stream), &opened) != 0)) {
    error = errno;
    return Removal::failed;
  }
  if (S_ISLNK(named.st_mode)) return Removal::through_link;
  if (!S_ISREG(named.st_mode) ||
      (stream != nullptr && !same_file(id_of(named), id_of(opened)))) {
    error = ENOENT;
    return Removal::failed;
  }
  if (unlink(path) == 0) return Removal::removed;
  error = errno;
  return Removal::failed;
}
