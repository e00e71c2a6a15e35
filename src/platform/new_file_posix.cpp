#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ending.h"
#include "platform/ending_posix.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/paths_posix.h"
#include "platform/stat_times_posix.h"

// Each system builds one of the two definitions.
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct NewFileState {
  std::FILE* stream = nullptr;  // binary, for writing, unbuffered
  std::string final_path;       // what the rename replaces (a symbolic link's target)
  std::string temp_path;        // the temporary file's name, "" while it has none
  bool unnamed = false;         // made without a name (O_TMPFILE), named at the commit
};

namespace {

// A temporary name that says whose it is: ".pack.bin.piecepack-" and six
// characters for mkstemp, the container's name shortened to keep the whole
// within a file name's 255 bytes.
std::string temporary_name(const std::string& final_path) {
  const std::string directory = directory_part(final_path);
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
int open_unnamed(const std::string& directory, mode_t mode) {
#if defined(O_TMPFILE)
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (access(descriptor_path(fd).c_str(), F_OK) != 0) {
    (void)close(fd);
    return -1;
  }
  return fd;
#else
  (void)directory;
  (void)mode;
  return -1;
#endif
}

// Makes the temporary file under a name of its own beside the final path:
// `make(name)` makes it (false, with errno) under each of up to 100 names
// while the name is taken (EEXIST). The ending signals are blocked
// throughout and the name is noted for removal before the file is made,
// so that no signal falls between the two. On success the name is
// `file.temp_path`.
template <class Make>
bool made_under_temporary_name(NewFileState& file, Make make) {
  const EndingSignalsHeld held;
  std::string name = temporary_name(file.final_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_template(name);
    if (!note_unfinished_new_file(name)) return false;
    if (make(name)) {
      file.temp_path = name;
      return true;
    }
    clear_unfinished_new_file();
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Gives the unnamed file its temporary name.
bool name_unnamed(NewFileState& file) {
  const std::string unnamed = descriptor_path(fileno(file.stream));
  if (!made_under_temporary_name(file, [&unnamed](const std::string& name) {
        return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      }))
    return false;
  file.unnamed = false;
  return true;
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

bool same_id(const struct stat& status, const FileSeen& seen) {
  return seen.id.known && static_cast<std::uint64_t>(status.st_dev) == seen.id.volume &&
         static_cast<std::uint64_t>(status.st_ino) == seen.id.index;
}

// Whether the status is that of the file seen, as it was then.
bool is_seen(const struct stat& status, const FileSeen& seen) {
  const timespec modified = modified_time(status);
  return same_id(status, seen) && static_cast<std::uint64_t>(status.st_size) == seen.size &&
         static_cast<std::int64_t>(modified.tv_sec) == seen.modified.seconds &&
         static_cast<std::uint32_t>(modified.tv_nsec) == seen.modified.nanoseconds;
}

Commit fail_with(CommitOutcome outcome, int error) {
  Commit commit;
  commit.outcome = outcome;
  commit.error = error;
  return commit;
}

// Owner, group and permission bits of the file replaced. As root the owner
// and group are kept or the pack is refused (a file that changed hands, as
// on NFS with root_squash, would be a loss); as a user the group is kept
// where she is in it, and a refusal to give the file away (EPERM) is no
// fault, any other failure is. The set-user-ID and set-group-ID bits stay
// only with the owner and group they belong to. A file system without Unix
// modes (FAT) is no reason to fail. False with `commit` telling why.
bool keep_owner_and_mode(int fd, const struct stat& old, Commit& commit) {
  const auto refuse = [&commit](CommitOutcome not_kept, int error) {
    commit = fail_with(not_kept, error);
    return false;
  };
  // A call that answered success is read back too: not every file system
  // keeps what it took.
  const bool owner_taken = fchown(fd, old.st_uid, old.st_gid) == 0;
  const int owner_error = owner_taken ? 0 : errno;
  const bool group_taken = owner_taken || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  const int group_error = group_taken ? 0 : errno;
  struct stat now {};
  if (fstat(fd, &now) != 0) return refuse(CommitOutcome::owner_not_kept, errno);
  // A file system without owners of its own (FUSE drivers that take no
  // chown) keeps what it has.
  const bool no_owners = owner_error == ENOSYS || not_supported(owner_error);
  const bool kept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  if (!kept && !no_owners && geteuid() == 0)
    return refuse(CommitOutcome::owner_not_kept, owner_taken ? EPERM : owner_error);
  // As a user, being refused the change is no fault; any other failure is.
  const auto failure = [](int error) {
    return error != 0 && error != EPERM && error != ENOSYS && !not_supported(error);
  };
  if (failure(owner_error)) return refuse(CommitOutcome::owner_not_kept, owner_error);
  if (failure(group_error)) return refuse(CommitOutcome::owner_not_kept, group_error);
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  if (fchmod(fd, mode) != 0 && !unsupported(errno))
    return refuse(CommitOutcome::mode_not_kept, errno);
  return true;
}

#if defined(__linux__)
constexpr const char* access_acl = "system.posix_acl_access";

// Sets one attribute of the old file on the new one; false with errno.
bool copy_attribute(int fd, const std::string& old_path, const char* name,
                    std::vector<char>& value) {
  ssize_t length = getxattr(old_path.c_str(), name, nullptr, 0);
  if (length >= 0) {
    value.resize(static_cast<std::size_t>(length) + 1);
    length = getxattr(old_path.c_str(), name, value.data(), value.size());
  }
  return length >= 0 && fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) == 0;
}
#endif

// Every extended attribute of the file replaced, its ACL among them, set on
// the new one after its mode, so that an ACL's mask gives the group bits;
// and no ACL where it had none (the new file may have taken one from its
// directory's default ACL). An ACL (system.) or user attribute that cannot
// be set fails the commit; security. and trusted. ones are set where the
// kernel allows.
bool keep_attributes(int fd, const std::string& old_path, Commit& commit) {
#if defined(__linux__)
  ssize_t size = listxattr(old_path.c_str(), nullptr, 0);
  if (size < 0 && not_supported(errno)) return true;  // then the new file has none either
  std::vector<char> names(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size > 0) size = listxattr(old_path.c_str(), names.data(), names.size());
  if (size < 0) {
    commit = fail_with(CommitOutcome::attribute_list_unread, errno);
    return false;
  }
  bool had_acl = false;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    had_acl = had_acl || std::strcmp(name, access_acl) == 0;
    const bool must_keep =
        std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.", 7) == 0;
    if (!copy_attribute(fd, old_path, name, value) && must_keep) {
      commit = fail_with(CommitOutcome::attribute_not_kept, errno);
      commit.attribute = name;
      return false;
    }
  }
  if (had_acl || fremovexattr(fd, access_acl) == 0 || errno == ENODATA || not_supported(errno))
    return true;
  // Refused (ntfs-3g shows every file as root's, and the kernel lets no
  // other user remove one's ACL): a file without an ACL keeps none.
  const int error = errno;
  if (fgetxattr(fd, access_acl, nullptr, 0) < 0 && (errno == ENODATA || not_supported(errno)))
    return true;
  commit = fail_with(CommitOutcome::attribute_not_kept, error);
  commit.attribute = access_acl;
  return false;
#else
  (void)fd;
  (void)old_path;
  (void)commit;
  return true;
#endif
}

// The first bytes as the file system gives them back, through a descriptor
// of their own: a FUSE driver (fusefat) answers a read on the writing one
// from what it holds, not from what it wrote.
bool reads_back(const NewFileState& file, const void* head, std::size_t head_size) {
  const std::string path = file.unnamed ? descriptor_path(fileno(file.stream)) : file.temp_path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<char[]> back(new char[head_size]);
  std::size_t got = 0;
  while (got < head_size) {
    const ssize_t now = pread(fd, back.get() + got, head_size - got, static_cast<off_t>(got));
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += static_cast<std::size_t>(now);
  }
  (void)close(fd);
  return got == head_size && std::memcmp(back.get(), head, head_size) == 0;
}

// What the replaced file had, taken over by the new one; false with
// `commit` telling why, also when the path no longer holds the file seen.
bool take_over(int fd, const std::string& final_path, const FileSeen& seen, Commit& commit) {
  struct stat old {};
  if (stat(final_path.c_str(), &old) != 0 || !is_seen(old, seen)) {
    commit = fail_with(CommitOutcome::changed, 0);
    return false;
  }
  if (!keep_owner_and_mode(fd, old, commit)) return false;
  return keep_attributes(fd, final_path, commit);
}

// The ending signals from the call that puts the file in place to the end
// of the commit: blocked, so that none cuts a call short, and held, so that
// one that came is told by the caller (interrupted()) with the file that is
// in place; let go in that order.
struct PlacingHold {
  std::optional<InterruptsHeld> held;
  std::optional<EndingSignalsHeld> blocked;

  void begin() {
    if (held) return;
    held.emplace();
    blocked.emplace();
  }
};

// Moves the named temporary file to the final path, where nothing was seen,
// only if still nothing is there: in one step where the file system has
// one (renameat2's RENAME_NOREPLACE, or a hard link); where it has neither
// (FAT), the path is looked at just before the rename.
CommitOutcome move_where_nothing_is(const NewFileState& file, PlacingHold& hold) {
  const char* temp = file.temp_path.c_str();
  const char* final = file.final_path.c_str();
  hold.begin();
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, final, RENAME_NOREPLACE) == 0)
    return CommitOutcome::in_place;
  if (errno == EEXIST) return CommitOutcome::appeared;
  if (errno != EINVAL && errno != ENOSYS && !not_supported(errno)) return CommitOutcome::failed;
#endif
  if (link(temp, final) == 0) {
    (void)unlink(temp);
    return CommitOutcome::in_place;
  }
  if (errno == EEXIST) return CommitOutcome::appeared;
  if (errno != EPERM && errno != ENOSYS && !not_supported(errno)) return CommitOutcome::failed;
  struct stat there {};
  if (lstat(final, &there) == 0 || errno != ENOENT) return CommitOutcome::appeared;
  return rename(temp, final) == 0 ? CommitOutcome::in_place : CommitOutcome::failed;
}

// Puts the complete file in place: over the file seen, while the path still
// holds it, or where nothing was, only where still nothing is. An unnamed
// file for a new path is linked there at once, which refuses what appeared.
CommitOutcome put_in_place(NewFileState& file, const FileSeen& seen, PlacingHold& hold) {
  if (!seen.present && file.unnamed) {
    hold.begin();
    const int linked = linkat(AT_FDCWD, descriptor_path(fileno(file.stream)).c_str(), AT_FDCWD,
                              file.final_path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0) return errno == EEXIST ? CommitOutcome::appeared : CommitOutcome::failed;
    (void)std::fclose(file.stream);  // written through already: nothing is left to lose
    file.stream = nullptr;
    file.unnamed = false;
    return CommitOutcome::in_place;
  }
  if (file.unnamed && !name_unnamed(file)) return CommitOutcome::failed;
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  if (closed != 0) return CommitOutcome::failed;
  if (!seen.present) return move_where_nothing_is(file, hold);
  struct stat now {};
  if (stat(file.final_path.c_str(), &now) != 0 || !is_seen(now, seen))
    return CommitOutcome::changed;
  hold.begin();
  return rename(file.temp_path.c_str(), file.final_path.c_str()) == 0 ? CommitOutcome::in_place
                                                                      : CommitOutcome::failed;
}

// The rename itself reaches the disk with the directory; some file systems
// cannot sync a directory, which is no fault.
void sync_directory(const std::string& final_path, Commit& commit) {
  const std::string directory = directory_part(final_path);
  const int directory_fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (directory_fd < 0) {
    // Only a directory the user may not read is the warning's case; any
    // other failure (EIO) leaves the rename as unsure as a failed sync does.
    (errno == EACCES ? commit.directory_open_error : commit.directory_sync_error) = errno;
    return;
  }
  if (fsync(directory_fd) != 0 && errno != EINVAL && !not_supported(errno))
    commit.directory_sync_error = errno;
  (void)close(directory_fd);
}

// The last-write and access times at `path` as its file system has them
// now, past any attribute cache: statx forcing a look where the system has
// it, else through a fresh open (which a FUSE file system answers anew).
// False, with errno, when they cannot be had.
bool times_now(const std::string& path, timespec& modified, timespec& accessed) {
#if defined(STATX_MTIME) && defined(AT_STATX_FORCE_SYNC)
  struct statx forced {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_MTIME | STATX_ATIME, &forced) == 0) {
    modified = timespec{static_cast<std::time_t>(forced.stx_mtime.tv_sec),
                        static_cast<long>(forced.stx_mtime.tv_nsec)};
    accessed = timespec{static_cast<std::time_t>(forced.stx_atime.tv_sec),
                        static_cast<long>(forced.stx_atime.tv_nsec)};
    return true;
  }
#endif
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool looked = fstat(fd, &status) == 0;
  (void)close(fd);
  modified = modified_time(status);
  accessed = accessed_time(status);
  return looked;
}

// Some file systems (FAT through FUSE) give a file the moment of its rename
// as its last-write time. Once in place, the time is looked at again; where
// it is not the time set, it is set again on the file at the path, with its
// access time as it is (a FUSE FAT driver keeps no last-write time set
// alone), synced, and looked at once more; only while the path still leads
// to the file put there (`ours`), since another program's file that took
// its place meanwhile is not to be touched. Returns the errno of what did
// not take (ENOTSUP where it was set and not kept), 0 for none.
int time_kept_in_place(const std::string& path, const struct stat& ours, const FileTime& time) {
  timespec modified{};
  timespec accessed{};
  if (!times_now(path, modified, accessed)) return errno;
  if (static_cast<std::int64_t>(modified.tv_sec) == time.seconds) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat there {};
  if (fstat(fd, &there) != 0 || there.st_dev != ours.st_dev || there.st_ino != ours.st_ino) {
    (void)close(fd);
    return 0;
  }
  const timespec times[2] = {
      accessed, {static_cast<std::time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  const bool set = futimens(fd, times) == 0 && fsync(fd) == 0;
  const int error = set ? 0 : errno;
  (void)close(fd);
  if (!set) return error;
  if (!times_now(path, modified, accessed)) return errno;
  return static_cast<std::int64_t>(modified.tv_sec) == time.seconds ? 0 : ENOTSUP;
}

// Follows a symbolic link at `path` to the file it names: the link stays,
// that file is replaced. Returns false, with errno, on failure.
bool follow_links(const char* path, std::string& final_path) {
  final_path = path;
  for (int depth = 0;; ++depth) {
    struct stat link {};
    if (lstat(final_path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    if (depth == 40) {
      errno = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(final_path.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    final_path = joined_link(final_path, std::string(target, static_cast<std::size_t>(length)));
  }
}

// The path must still lead to the file seen, and the path its links give
// must name that file: /proc/self/fd/N of a deleted file gives a name that
// is no longer it ("... (deleted)").
CreateOutcome check_seen(const char* path, const std::string& final_path, const FileSeen& seen) {
  if (!seen.present) return CreateOutcome::created;
  struct stat status {};
  if (stat(path, &status) != 0 || !is_seen(status, seen)) return CreateOutcome::changed;
  if (stat(final_path.c_str(), &status) != 0 || !same_id(status, seen))
    return CreateOutcome::no_place;
  return CreateOutcome::created;
}

// A new named file for the temporary one; its descriptor, -1 with errno.
int open_named(NewFileState& file, mode_t mode) {
  int fd = -1;
  const bool made = made_under_temporary_name(file, [&fd, mode](const std::string& name) {
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd >= 0;
  });
  return made ? fd : -1;
}

}  // namespace

bool write_new_file(NewFile& new_file, const void* data, std::size_t size) {
  return write_to_file(new_file.state->stream, data, size) == size;
}

bool write_new_file_head(NewFile& new_file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  NewFileState& file = *new_file.state;
  const int fd = fileno(file.stream);
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {  // takes nothing and says nothing: as full as a disk can be
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

NewFile::NewFile() : state(new NewFileState) {}

NewFile::~NewFile() {
  discard_new_file(*this);
}

CreateOutcome create_new_file(const char* path, const FileSeen& seen, NewFile& new_file) {
  NewFileState& file = *new_file.state;
  if (!follow_links(path, file.final_path)) return CreateOutcome::failed;
  const CreateOutcome checked = check_seen(path, file.final_path, seen);
  if (checked != CreateOutcome::created) return checked;
  arm_ending_signals();
  // A file to replace may hold what others must not read: its owner alone
  // reads the new one until it takes over the old one's mode. A new file
  // gets what any file made there gets: the default ACL, else the umask.
  const mode_t mode = seen.present ? 0600 : 0666;
  // Unnamed where the system can: nothing to remove until it is complete.
  int fd = open_unnamed(directory_part(file.final_path), mode);
  if (fd >= 0) {
    file.unnamed = true;
  } else {
    fd = open_named(file, mode);
    if (fd < 0) return CreateOutcome::failed;
  }
  file.stream = fdopen(fd, "wb");
  if (file.stream == nullptr) {
    const int fdopen_error = errno;
    (void)close(fd);
    discard_new_file(new_file);
    errno = fdopen_error;
    return CreateOutcome::failed;
  }
  (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
  return CreateOutcome::created;
}

// cppcheck-suppress constParameter ; the state it points to changes
Commit commit_new_file(NewFile& new_file, const FileSeen& seen, const FileTime& modified,
                       const void* head, std::size_t head_size) {
  NewFileState& file = *new_file.state;
  const int fd = fileno(file.stream);
  Commit commit;
  if (std::fflush(file.stream) != 0) return fail_with(CommitOutcome::failed, errno);
  if (seen.present && !take_over(fd, file.final_path, seen, commit)) return commit;
  // A time the file system cannot hold (2050 on ext4 with small inodes) is
  // told; the container goes in place all the same, as cp -p's would.
  if (!set_last_write_time(file.stream, modified)) commit.time_error = errno;
  if (fsync(fd) != 0) return fail_with(CommitOutcome::failed, errno);
  // Some file systems (a FUSE FAT driver) lose a rewrite at an earlier offset.
  if (!reads_back(file, head, head_size)) return fail_with(CommitOutcome::read_back_differs, EIO);
  struct stat ours {};
  if (fstat(fd, &ours) != 0) return fail_with(CommitOutcome::failed, errno);
  PlacingHold hold;  // from the call that puts it in place to the end
  commit.outcome = put_in_place(file, seen, hold);
  if (commit.outcome != CommitOutcome::in_place) {
    commit.error = errno;
    return commit;
  }
  clear_unfinished_new_file();
  file.temp_path.clear();
  sync_directory(file.final_path, commit);
  if (commit.time_error == 0)
    commit.time_error = time_kept_in_place(file.final_path, ours, modified);
  return commit;
}

void discard_new_file(NewFile& new_file) {
  NewFileState& file = *new_file.state;
  if (file.stream != nullptr) (void)std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temp_path.empty()) (void)unlink(file.temp_path.c_str());
  file.temp_path.clear();
  clear_unfinished_new_file();
}
