#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/ending_signals_posix.h"
#include "platform/new_file.h"

// Each system builds one of the two definitions.
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct NewFileState {
  std::FILE* stream = nullptr;  // binary, for writing, unbuffered
  std::string final_path;       // what the rename replaces (a symbolic link's target)
  std::string temp_path;        // the temporary file's name, "" while it has none
  bool unnamed = false;         // made without a name (O_TMPFILE), named at the commit
};

namespace {

// The directory part of a path, its last slash included ("" for none).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A temporary name that says whose it is: ".pack.bin.piecepack-" and six
// characters for mkstemp, the container's name shortened to keep the whole
// within a file name's 255 bytes.
std::string temporary_name(const std::string& final_path) {
  const std::string directory = directory_of(final_path);
  std::string name = final_path.substr(directory.size());
  const std::string suffix = ".piecepack-XXXXXX";
  constexpr std::size_t longest_name = 255;
  if (1 + name.size() + suffix.size() > longest_name) name.resize(longest_name - 1 - suffix.size());
  return directory + "." + name + suffix;
}

// Fills the X's at the end of `name` with letters that differ from call to call.
void fill_template(std::string& name) {
  static unsigned long counter = 0;
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  unsigned long value = static_cast<unsigned long>(now.tv_nsec) ^
                        (static_cast<unsigned long>(getpid()) << 16) ^ (++counter * 7919);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t at = name.size() - 6; at < name.size(); ++at) {
    name[at] = letters[value % 62];
    value = value / 62 + counter * 131;
  }
}

// The descriptor's path under /proc, through which an unnamed file is linked.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in the directory, where the system makes one and it can
// be named later; -1 otherwise.
int open_unnamed(const std::string& directory) {
#if defined(O_TMPFILE)
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (access(descriptor_path(fd).c_str(), F_OK) != 0) {
    (void)close(fd);
    return -1;
  }
  return fd;
#else
  (void)directory;
  return -1;
#endif
}

// Gives the unnamed file its temporary name, noted for removal at once.
bool name_unnamed(NewFileState& file) {
  const EndingSignalsHeld held;
  std::string name = temporary_name(file.final_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_template(name);
    if (!note_removal(name)) return false;
    if (linkat(AT_FDCWD, descriptor_path(fileno(file.stream)).c_str(), AT_FDCWD, name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      file.temp_path = name;
      file.unnamed = false;
      return true;
    }
    clear_removal();
    if (errno != EEXIST) return false;
  }
  return false;
}

// "Not supported" has two names, one value on Linux and two elsewhere.
bool not_supported(int error) {
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOTSUP;
}

// What a file system without Unix modes answers a change of mode with.
bool unsupported(int error) {
  return error == ENOSYS || error == EPERM || not_supported(error);
}

// Owner, group and permission bits of the file replaced; for a new one, what
// the umask leaves of rw-rw-rw-, as a plain create would give. Where the
// owner cannot be kept (not root) the group is kept if the user may; the
// set-user-ID and set-group-ID bits stay only with the owner and group they
// belong to. A file system without Unix modes (FAT) is no reason to fail.
bool keep_owner_and_mode(int fd, const struct stat* old) {
  mode_t mode = 0;
  if (old != nullptr) {
    // The owner and group, else the group alone. A call that answered
    // success is read back too: not every file system keeps what it took.
    const bool owner_taken = fchown(fd, old->st_uid, old->st_gid) == 0;
    const bool group_taken = owner_taken || fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
    struct stat now {};
    if (fstat(fd, &now) != 0) return false;
    mode = old->st_mode & 07777;
    if (!owner_taken || now.st_uid != old->st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group_taken || now.st_gid != old->st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  } else {
    const mode_t mask = umask(0);
    (void)umask(mask);
    mode = 0666 & ~mask;
  }
  return fchmod(fd, mode) == 0 || unsupported(errno);
}

// Every extended attribute of the file replaced, its ACL among them, set on
// the new one after its mode, so that an ACL's mask gives the group bits.
// An ACL (system.) or user attribute that cannot be set fails the commit;
// security. and trusted. ones are set where the kernel allows.
bool keep_attributes(int fd, const std::string& old_path, Commit& commit) {
#if defined(__linux__)
  ssize_t size = listxattr(old_path.c_str(), nullptr, 0);
  if (size < 0) return not_supported(errno);
  if (size == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = listxattr(old_path.c_str(), names.data(), names.size());
  if (size < 0) {
    commit.error = errno;
    commit.attribute = "(the list of its extended attributes)";
    return false;
  }
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const bool must_keep =
        std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.", 7) == 0;
    ssize_t length = getxattr(old_path.c_str(), name, nullptr, 0);
    if (length >= 0) {
      value.resize(static_cast<std::size_t>(length) + 1);
      length = getxattr(old_path.c_str(), name, value.data(), value.size());
    }
    if (length >= 0 && fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) == 0)
      continue;
    if (must_keep) {
      commit.error = errno;
      commit.attribute = name;
      return false;
    }
  }
  return true;
#else
  (void)fd;
  (void)old_path;
  (void)commit;
  return true;
#endif
}

// The first bytes as the file system gives them back.
bool reads_back(int fd, const void* head, std::size_t head_size) {
  std::unique_ptr<char[]> back(new char[head_size]);
  std::size_t got = 0;
  while (got < head_size) {
    const ssize_t now = pread(fd, back.get() + got, head_size - got, static_cast<off_t>(got));
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    got += static_cast<std::size_t>(now);
  }
  return std::memcmp(back.get(), head, head_size) == 0;
}

Commit fail_with(CommitOutcome outcome, int error) {
  Commit commit;
  commit.outcome = outcome;
  commit.error = error;
  return commit;
}

}  // namespace

void remove_unfinished_new_file() {
  remove_noted();
}

bool write_new_file(NewFile& new_file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  NewFileState& file = *new_file.state;
  const int fd = fileno(file.stream);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_new_file_head(NewFile& new_file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  NewFileState& file = *new_file.state;
  const int fd = fileno(file.stream);
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

NewFile::NewFile() : state(new NewFileState) {}

NewFile::~NewFile() {
  discard_new_file(*this);
}

bool create_new_file(const char* path, NewFile& new_file) {
  NewFileState& file = *new_file.state;
  // A symbolic link stays; the file it names is replaced.
  file.final_path = path;
  for (int depth = 0;; ++depth) {
    struct stat link {};
    if (lstat(file.final_path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (depth == 40) {
      errno = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(file.final_path.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    const std::string named(target, static_cast<std::size_t>(length));
    file.final_path = named[0] == '/' ? named : directory_of(file.final_path) + named;
  }
  arm_ending_signals();
  // Unnamed where the system can: nothing to remove until it is complete.
  int fd = open_unnamed(directory_of(file.final_path));
  if (fd >= 0) {
    file.unnamed = true;
  } else {
    const EndingSignalsHeld held;
    std::string name = temporary_name(file.final_path);
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    if (!note_removal(name)) {
      (void)close(fd);
      (void)unlink(name.c_str());
      errno = ENAMETOOLONG;
      return false;
    }
    file.temp_path = name;
  }
  file.stream = fdopen(fd, "wb");
  if (file.stream == nullptr) {
    const int fdopen_error = errno;
    (void)close(fd);
    discard_new_file(new_file);
    errno = fdopen_error;
    return false;
  }
  (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
  return true;
}

Commit commit_new_file(NewFile& new_file, const FileTime& modified, const void* head,
                       std::size_t head_size) {
  NewFileState& file = *new_file.state;
  const int fd = fileno(file.stream);
  struct stat old {};
  const bool replacing = stat(file.final_path.c_str(), &old) == 0;
  Commit commit;
  if (std::fflush(file.stream) != 0 || !keep_owner_and_mode(fd, replacing ? &old : nullptr))
    return fail_with(CommitOutcome::failed, errno);
  if (replacing && !keep_attributes(fd, file.final_path, commit)) {
    commit.outcome = CommitOutcome::attribute_not_kept;
    return commit;
  }
  if (!set_last_write_time(file.stream, modified))
    return fail_with(CommitOutcome::time_not_kept, errno);
  // Some file systems (a FUSE FAT driver) lose a rewrite at an earlier offset.
  if (!reads_back(fd, head, head_size)) return fail_with(CommitOutcome::read_back_differs, EIO);
  if (fsync(fd) != 0) return fail_with(CommitOutcome::failed, errno);
  if (file.unnamed && !name_unnamed(file)) return fail_with(CommitOutcome::failed, errno);
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  if (closed != 0 || rename(file.temp_path.c_str(), file.final_path.c_str()) != 0)
    return fail_with(CommitOutcome::failed, errno);
  clear_removal();
  file.temp_path.clear();
  // The rename itself reaches the disk with the directory; some file systems
  // cannot sync a directory, which is no fault.
  const std::string directory = directory_of(file.final_path);
  const int directory_fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (directory_fd < 0) return fail_with(CommitOutcome::in_place_not_synced, errno);
  const bool synced = fsync(directory_fd) == 0 || errno == EINVAL || not_supported(errno);
  const int sync_error = errno;
  (void)close(directory_fd);
  if (!synced) return fail_with(CommitOutcome::in_place_not_synced, sync_error);
  commit.outcome = CommitOutcome::done;
  return commit;
}

void discard_new_file(NewFile& new_file) {
  NewFileState& file = *new_file.state;
  if (file.stream != nullptr) (void)std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temp_path.empty()) (void)unlink(file.temp_path.c_str());
  file.temp_path.clear();
  clear_removal();
}
