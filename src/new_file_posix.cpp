#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include "new_file.h"

namespace {

// The temporary file an interrupt removes: a plain buffer and a flag, as a
// signal handler may only look at those.
char pending_path[PATH_MAX + 64];
volatile std::sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
  if (pending != 0) (void)unlink(pending_path);
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int signal_number : interrupts) (void)sigaddset(&set, signal_number);
  return set;
}

// The directory part of a path, its last slash included ("" for none).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool create_new_file(const char* path, NewFile& file) {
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
  std::string name = directory_of(file.final_path) + ".piecepack-XXXXXX";
  if (name.size() >= sizeof pending_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  // No interrupt between creating the file and noting it for removal.
  const sigset_t set = interrupt_set();
  sigset_t before;
  (void)sigprocmask(SIG_BLOCK, &set, &before);
  const int fd = mkstemp(name.data());
  const int error = errno;
  if (fd >= 0) {
    std::memcpy(pending_path, name.c_str(), name.size() + 1);
    pending = 1;
    for (const int signal_number : interrupts) {
      struct sigaction action {};
      action.sa_handler = remove_pending_and_die;
      (void)sigemptyset(&action.sa_mask);
      (void)sigaction(signal_number, &action, nullptr);
    }
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    errno = error;
    return false;
  }
  file.temp_path = name;
  file.stream = fdopen(fd, "wb");
  if (file.stream == nullptr) {
    const int fdopen_error = errno;
    (void)close(fd);
    discard_new_file(file);
    errno = fdopen_error;
    return false;
  }
  (void)std::setvbuf(file.stream, nullptr, _IONBF, 0);
  return true;
}

bool commit_new_file(NewFile& file, const FileTime& modified) {
  const int fd = fileno(file.stream);
  // The permission bits of the file replaced; for a new one, what the umask
  // leaves of rw-rw-rw-, as a plain create would give (mkstemp gives rw-------).
  mode_t mode = 0;
  struct stat old {};
  if (stat(file.final_path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    (void)umask(mask);
    mode = 0666 & ~mask;
  }
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<std::time_t>(modified.seconds), static_cast<long>(modified.nanoseconds)}};
  if (std::fflush(file.stream) != 0 || fsync(fd) != 0 || fchmod(fd, mode) != 0 ||
      futimens(fd, times) != 0) {
    return false;
  }
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  if (closed != 0 || rename(file.temp_path.c_str(), file.final_path.c_str()) != 0) return false;
  pending = 0;
  // The rename itself reaches the disk with the directory.
  const std::string directory = directory_of(file.final_path);
  const int directory_fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (directory_fd >= 0) {
    (void)fsync(directory_fd);
    (void)close(directory_fd);
  }
  return true;
}

void discard_new_file(NewFile& file) {
  if (file.stream != nullptr) (void)std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temp_path.empty()) (void)unlink(file.temp_path.c_str());
  pending = 0;
}
