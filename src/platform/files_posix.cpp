#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files.h"
#include "platform/paths_posix.h"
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

// Whether the file system that holds the path is mounted read-only.
bool on_read_only(const char* path) {
  struct statvfs system {};
  return statvfs(path, &system) == 0 && (system.f_flag & ST_RDONLY) != 0;
}

uid_t effective_user() {
  static const uid_t user = geteuid();  // asked once: the tools never change it
  return user;
}

// A file's status, as stat, lstat or fstat tells it, with the inode flags
// that refuse a write where the same call tells them (statx on Linux;
// elsewhere they are not looked at). False with errno.
struct NameStatus {
  struct stat status {};
  bool immutable = false;    // refuses a write to everyone, root too, before any mode check
  bool append_only = false;  // refuses a write open without O_APPEND, after the mode check
};

#if defined(STATX_ATTR_IMMUTABLE) && defined(STATX_ATTR_APPEND) && defined(AT_EMPTY_PATH) && \
    defined(AT_STATX_SYNC_AS_STAT)
bool statx_status(int at, const char* path, int flags, NameStatus& name) {
  struct statx got {};
  const unsigned int wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;
  if (statx(at, path, flags, wanted, &got) != 0) return false;
  name.status.st_mode = got.stx_mode;
  name.status.st_uid = got.stx_uid;
  name.status.st_gid = got.stx_gid;
  name.status.st_ino = static_cast<ino_t>(got.stx_ino);
  name.status.st_dev = makedev(got.stx_dev_major, got.stx_dev_minor);
  name.immutable = (got.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  name.append_only = (got.stx_attributes & STATX_ATTR_APPEND) != 0;
  return true;
}

bool status_of_name(const char* path, bool follow, NameStatus& name) {
  return statx_status(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, name);
}

bool status_of_open_file(int fd, NameStatus& name) {
  return statx_status(fd, "", AT_EMPTY_PATH, name);
}
#else
bool status_of_name(const char* path, bool follow, NameStatus& name) {
  return (follow ? stat(path, &name.status) : lstat(path, &name.status)) == 0;
}

bool status_of_open_file(int fd, NameStatus& name) {
  return fstat(fd, &name.status) == 0;
}
#endif

// The error that opening a file of this status for `wanted` (W_OK, and
// X_OK for a directory to create in) meets, for the effective user: none
// where the mode bits let her in (root, the owner); elsewhere access(2)
// tells, since a group or an ACL may let her in or keep her out, and a file
// system may check no mode bit at all (FUSE without default_permissions:
// the driver decides). A denial is the rare case: the common one costs no
// call.
int access_error(const char* path, const struct stat& status, int wanted) {
  const uid_t user = effective_user();
  if (user == 0) return 0;  // root's override
  if (user == status.st_uid) {
    const bool writable = (status.st_mode & S_IWUSR) != 0;
    const bool searchable = (wanted & X_OK) == 0 || (status.st_mode & S_IXUSR) != 0;
    if (writable && searchable) return 0;
  }
  return faccessat(AT_FDCWD, path, wanted, AT_EACCESS) == 0 ? 0 : errno;
}

// What creating a file in a directory of this status meets, in the
// kernel's order: a read-only file system, an immutable directory (root's
// too), the user's permission.
int create_error_in(const char* directory, const NameStatus& status, bool read_only) {
  if (read_only) return EROFS;
  return status.immutable ? EPERM : access_error(directory, status.status, W_OK | X_OK);
}

// The sticky bit (XSI, so a strictly POSIX build may not see it; every
// system the tools build on has it): its names may be removed or replaced
// by their owners alone.
#if defined(S_ISVTX)
constexpr mode_t sticky_bit = S_ISVTX;
#else
constexpr mode_t sticky_bit = 0;
#endif

// What the status of a directory tells of creating and replacing names in it.
void learn_permissions(const char* directory, const NameStatus& looked, DirectoryFacts& facts) {
  facts.create_error = create_error_in(directory, looked, facts.read_only);
  const struct stat& status = looked.status;
  const uid_t user = effective_user();
  facts.keeps_others_names = (status.st_mode & sticky_bit) != 0 && user != 0 && user != status.st_uid;
}

// What removing or replacing a name of this status (its own, as lstat
// tells it) in the directory meets.
int rename_error_of(const struct stat& name, const DirectoryFacts& directory) {
  if (directory.create_error != 0) return directory.create_error;
  return directory.keeps_others_names && name.st_uid != effective_user() ? EPERM : 0;
}

// What the file system of an open directory tells: how it compares names,
// the longest it takes, whether it is read-only.
void learn_file_system(int fd, DirectoryFacts& facts) {
#if defined(__linux__)
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) return;
  facts.longest_name = static_cast<std::size_t>(system.f_namelen);
  facts.read_only = (system.f_flags & ST_RDONLY) != 0;
  // The file systems known to compare names byte for byte; ext4 and tmpfs
  // only where the directory does not fold case (a flag of its own).
  const auto type = static_cast<std::uint32_t>(system.f_type);
  if (type == BTRFS_SUPER_MAGIC) {
    facts.comparison = NameComparison::exact;
  } else if (type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) == 0)
      facts.comparison = NameComparison::exact;
  }
#else
  struct statvfs system {};
  if (fstatvfs(fd, &system) != 0) return;
  facts.longest_name = static_cast<std::size_t>(system.f_namemax);
  facts.read_only = (system.f_flag & ST_RDONLY) != 0;
#endif
}

std::size_t ascii_at_start(const char* text, std::size_t size) {
  std::size_t count = 0;
  while (count < size && static_cast<unsigned char>(text[count]) < 0x80) ++count;
  return count;
}

std::size_t ascii_at_end(const char* text, std::size_t size) {
  std::size_t count = 0;
  while (count < size && static_cast<unsigned char>(text[size - 1 - count]) < 0x80) ++count;
  return count;
}

// Where the chain of symbolic links from `link`, which leads to no file,
// ends: the directory of the name it ends at and that name (left unknown
// where it cannot be told: a chain too long, or one that changed meanwhile).
void find_end_of_links(const char* link, PathLook& look) {
  std::string at = link;
  for (int links = 0; links < 40; ++links) {
    char target[PATH_MAX];
    const ssize_t size = readlink(at.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) return;
    at = joined_link(at, std::string(target, static_cast<std::size_t>(size)));
    look.links_through.push_back(at);
    struct stat status {};
    if (lstat(at.c_str(), &status) == 0) {
      if (S_ISLNK(status.st_mode)) continue;
      return;  // there after all: it changed
    }
    if (errno != ENOENT) return;
    std::string directory = directory_part(at);
    const std::string name = at.substr(directory.size());
    if (directory.empty()) directory = ".";
    if (name.empty() || stat(directory.c_str(), &status) != 0) return;
    look.ends_in = id_of(status);
    look.ends_at = name;
    return;
  }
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
  std::FILE* stream = stream_of(fd, "rb");
  // Read by read_from_file alone, straight into the caller's memory.
  if (stream != nullptr) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

namespace {

// A new file at `path`, made by the exclusive create, which never follows a
// symbolic link there; null with errno where it fails (EEXIST: a name is there).
std::FILE* create_file(const char* path) {
  std::FILE* stream = std::fopen(path, "wbx");
  if (stream != nullptr) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// The open of the file at `path` met no file (ENOENT, ENOTDIR): nothing is
// there, and the file is created, or the name is a symbolic link that leads
// to no file, which is not written through: a plain open would create the
// file it names, wherever that is.
void open_where_no_file(const char* path, OpenedFile& file) {
  file.stream = create_file(path);
  if (file.stream != nullptr) {
    file.opening = WriteOpening::created;
    file.error = 0;
    return;
  }
  if (errno != EEXIST) {
    file.error = errno;
    return;
  }
  struct stat named {};
  if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode)) file.opening = WriteOpening::dangling_link;
  // Else it came and went meanwhile: the open's error stands.
}

}  // namespace

OpenedFile open_file_for_writing(const char* path, const FileId& refuse, bool expect_existing) {
  OpenedFile file;
  if (!expect_existing) {
    // The usual case: nothing is there yet, and the exclusive create is all it costs.
    file.stream = create_file(path);
    if (file.stream != nullptr) {
      file.opening = WriteOpening::created;
      return file;
    }
    if (errno != EEXIST) {
      file.error = errno;
      return file;
    }
  }
  // Something is (or may be) there. Open it in place, neither emptying it
  // nor waiting on a pipe or a device, nor creating anything, and look at
  // what it is. A link to a regular file is followed.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      open_where_no_file(path, file);
      return file;
    }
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
  if (std::fflush(stream) != 0) return false;
  while (ftruncate(fileno(stream), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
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

std::size_t read_from_file(std::FILE* stream, void* bytes, std::size_t size, int& error) {
  // The C library's read takes as many system reads as it needs (a pipe
  // gives what it holds), and serves a stream of its own (fmemopen) alike.
  errno = 0;
  const std::size_t got = std::fread(bytes, 1, size, stream);
  error = 0;
  if (got < size && std::ferror(stream) != 0) error = errno != 0 ? errno : EIO;
  return got;
}

std::size_t used_path_length(const char* path) {
  return std::strlen(path);
}

namespace {

// What a path is, from its stat (or, `stat_error` not 0, the error of it).
PathLook look_of(const struct stat& status, int stat_error) {
  PathLook look;
  if (stat_error != 0) {
    // Nothing there (or a dangling link, which a file is created through).
    if (stat_error == ENOENT) return look;
    look.kind = PathKind::unreachable;
    look.create_error = stat_error;
  } else if (S_ISDIR(status.st_mode)) {
    look.kind = PathKind::directory;
    look.create_error = EISDIR;
  } else if (S_ISREG(status.st_mode)) {
    look.kind = PathKind::regular;
    look.id = id_of(status);
  } else {
    look.kind = PathKind::other;
  }
  return look;
}

}  // namespace

bool directory_id(const char* directory, FileId& id) {
  struct stat status {};
  if (stat(*directory == '\0' ? "." : directory, &status) != 0 || !S_ISDIR(status.st_mode))
    return false;
  id = id_of(status);
  return true;
}

PathLook look_at_path(const char* path) {
  struct stat status {};
  return look_of(status, stat(path, &status) == 0 ? 0 : errno);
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

bool regular_file_size(std::FILE* stream, std::uint64_t& size) {
  const int fd = fileno(stream);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool read_at(std::FILE* stream, std::uint64_t offset, void* bytes, std::size_t size,
             std::size_t& got) {
  got = 0;
  const int fd = fileno(stream);
  if (fd < 0) return false;  // errno is EBADF
  ssize_t read = 0;
  do {
    read = pread(fd, bytes, size, static_cast<off_t>(offset));
  } while (read < 0 && errno == EINTR);
  if (read < 0) return false;
  got = static_cast<std::size_t>(read);
  return true;
}

DirectoryFacts read_directory(const char* directory, std::size_t most,
                              const std::function<bool(const DirectoryName&)>& take) {
  DirectoryFacts facts;
  const char* path = *directory == '\0' ? "." : directory;
  NameStatus status;
  DIR* listing = opendir(path);
  if (listing == nullptr) {
    // Not to be read (no read permission): what the path tells still counts.
    struct statvfs system {};
    if (statvfs(path, &system) == 0) {
      facts.longest_name = static_cast<std::size_t>(system.f_namemax);
      facts.read_only = (system.f_flag & ST_RDONLY) != 0;
    }
    if (status_of_name(path, true, status)) {
      facts.volume = static_cast<std::uint64_t>(status.status.st_dev);
      facts.id = id_of(status.status);
      learn_permissions(path, status, facts);
    }
    return facts;
  }
  const int fd = dirfd(listing);
  const bool looked_at = status_of_open_file(fd, status);
  if (looked_at) {
    facts.volume = static_cast<std::uint64_t>(status.status.st_dev);
    facts.id = id_of(status.status);
  }
  learn_file_system(fd, facts);
  if (looked_at) learn_permissions(path, status, facts);
  std::size_t handed = 0;
  for (;;) {
    errno = 0;
    // One thread: readdir is safe here (readdir_r is deprecated).
    // cppcheck-suppress readdirCalled
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      facts.read = errno == 0;
      break;
    }
    if (handed == most) break;
    ++handed;
    DirectoryName name;
    name.spelling = entry->d_name;
    name.size = std::strlen(entry->d_name);
    name.ascii_head = ascii_at_start(name.spelling, name.size);
    name.ascii_tail = ascii_at_end(name.spelling, name.size);
    name.text = name.spelling;
    name.text_size = name.size;
    if (!take(name)) break;
  }
  (void)closedir(listing);
  return facts;
}

SystemNameMatch match_names_as_system(const std::string&, const std::string&) {
  return SystemNameMatch::not_offered;
}

NameLength name_length_in(const DirectoryFacts& directory, const char* name) {
  const std::size_t length = std::strlen(name);
  // Such a file system counts bytes. Any other takes 255 characters or
  // UTF-16 units at least where it says 255 (FAT, exFAT, NTFS), and it
  // may count otherwise above that: its lookup tells.
  if (directory.comparison == NameComparison::exact)
    return length <= directory.longest_name ? NameLength::fits : NameLength::too_long;
  return length <= std::min<std::size_t>(directory.longest_name, 255) ? NameLength::fits
                                                                      : NameLength::unknown;
}

namespace {

// What the split's open of a regular file of this status for writing (no
// O_APPEND) meets: EPERM for an immutable file, the user's permission, then
// EPERM for an append-only one, as the kernel checks them.
int write_error_of(const char* path, const NameStatus& file) {
  if (file.immutable) return EPERM;
  const int error = access_error(path, file.status, W_OK);
  return error == 0 && file.append_only ? EPERM : error;
}

}  // namespace

PathLook look_before_writing(const char* path, const DirectoryFacts& directory) {
  PathLook look;
  NameStatus name;
  const struct stat& status = name.status;
  if (!status_of_name(path, false, name)) {
    if (errno == ENOENT) {
      look.foreseen_write_error = directory.create_error;
      return look;
    }
    look.kind = PathKind::unreachable;
    look.create_error = errno;
    return look;
  }
  const int rename_error = rename_error_of(status, directory);
  // A link is looked at where it leads.
  const bool link = S_ISLNK(status.st_mode);
  const int target_error = link && !status_of_name(path, true, name) ? errno : 0;
  if (link && (target_error == ENOENT || target_error == ENOTDIR)) {
    // A link that leads to no file: to a name not there, into a directory
    // that is not there, through a file.
    look.kind = PathKind::dangling_link;
    look.foreseen_rename_error = rename_error;
    find_end_of_links(path, look);
    return look;
  }
  look = look_of(status, target_error);
  look.foreseen_rename_error = rename_error;
  if (look.kind == PathKind::regular) {
    const bool in_directory = !link && look.id.volume == directory.volume;
    if (in_directory ? directory.read_only : on_read_only(path)) {
      look.foreseen_write_error = EROFS;
    } else {
      look.foreseen_write_error = write_error_of(path, name);
    }
  }
  return look;
}

int links_to_file(const char* path, std::vector<std::string>* through) {
  if (through != nullptr) through->clear();
  std::string at = path;
  for (int links = 0; links <= 40; ++links) {
    char target[PATH_MAX];
    const ssize_t size = readlink(at.c_str(), target, sizeof target);
    if (size < 0) return errno == EINVAL ? links : -1;  // EINVAL: no link, the file itself
    if (static_cast<std::size_t>(size) == sizeof target) return -1;
    at = joined_link(at, std::string(target, static_cast<std::size_t>(size)));
    if (through != nullptr) through->push_back(at);
  }
  return -1;
}

bool replace_with_empty_file(const char* path, int& error) {
  const int fd = unlink(path) == 0 ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
  if (fd < 0 || close(fd) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool rename_name(const char* from, const char* to, int& error) {
  if (rename(from, to) == 0) return true;
  error = errno;
  return false;
}

Removal remove_by_name(const char* path, std::FILE* stream, int& error) {
  struct stat named {};
  struct stat opened {};
  if (lstat(path, &named) != 0 || (stream != nullptr && fstat(fileno(stream), &opened) != 0)) {
    error = errno;
    return Removal::failed;
  }
  if (S_ISLNK(named.st_mode)) return Removal::through_link;
  if (!S_ISREG(named.st_mode) || (stream != nullptr && !same_file(id_of(named), id_of(opened)))) {
    error = ENOENT;
    return Removal::failed;
  }
  if (unlink(path) == 0) return Removal::removed;
  error = errno;
  return Removal::failed;
}
