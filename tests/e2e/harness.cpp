#include "e2e/harness.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/personality.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

Target the_target;

// A run that cannot be set up ends the test with the cause (GoogleTest
// reports the exception and its text), not with a result that shows up as a
// wrong status.
[[noreturn]] void setup_failed(const std::string& what) {
  throw std::runtime_error(what);
}
[[noreturn]] void setup_failed(const std::string& what, int error) {
  setup_failed(what + ": " + std::strerror(error));
}

std::string make_temp_dir(const char* prefix) {
  std::string name = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) setup_failed("cannot make a directory " + name, errno);
  return name;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a run wrote into a file of the harness's own: it must be there.
std::string captured(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) setup_failed("cannot read the run's output " + file, errno);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> sorted_entries(const std::string& directory) {
  std::vector<std::string> names;
  const fs::directory_iterator entries(directory);
  std::transform(fs::begin(entries), fs::end(entries), std::back_inserter(names),
                 [](const fs::directory_entry& entry) {
                   // A loop of links is no directory (and no error).
                   std::error_code unreadable;
                   return entry.path().filename().string() +
                          (entry.is_directory(unreadable) ? "/" : "");
                 });
  std::sort(names.begin(), names.end());
  return names;
}

// A file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A copy of the exe that another user may read and run (the build tree may
// be private, and an emulator such as qemu must open it); removed with it.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& exe)
      : dir_(make_temp_dir("piecesplit-exe-")),
        path_(dir_ + "/" + fs::path(exe).filename().string()) {
    std::error_code copied;
    fs::copy_file(exe, path_, copied);
    if (copied) setup_failed("cannot copy " + exe + " for another user: " + copied.message());
    if (chmod(dir_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0)
      setup_failed("cannot let another user run " + path_, errno);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  ~ProgramCopy() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The words of a command as one line for sh -c, each quoted.
std::string shell_line(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += quoted + "' ";
  }
  return line;
}

// The run's command line: as another user (setpriv), under the wrapper,
// through the launcher; all of it under script(1) for a terminal.
std::vector<std::string> command_of(const std::string& program,
                                    const std::vector<std::string>& args, const RunSetup& setup) {
  std::vector<std::string> command;
  if (setup.as_nobody) {
    std::string groups = "--clear-groups";
    if (!setup.groups.empty()) {
      groups = "--groups=";
      for (const std::string& group : setup.groups) groups += group + ",";
      groups.pop_back();
    }
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", groups, "--"};
  }
  command.insert(command.end(), setup.wrapper.begin(), setup.wrapper.end());
  if (!target().launcher.empty()) command.push_back(target().launcher);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  if (setup.terminal) command = {"/usr/bin/script", "-qec", shell_line(command), "/dev/null"};
  return command;
}

// Where a run's standard streams go.
struct Streams {
  std::string out;  // standard output's file
  std::string err;  // standard error's file
  Fd unread;        // the writing end of a pipe nobody reads, for stdout_unread and stderr_unread
};

// What the child tells the harness when it cannot start the program: the
// step that failed and its errno.
struct ChildFailure {
  char step[32];
  int error;
};

// In the child: its streams, directory, limit and environment, then the
// program. A step that fails is written to `report` and ends the child;
// a program that starts closes `report` (close-on-exec), and that says so.
[[noreturn]] void become_the_run(std::vector<char*>& argv, const std::vector<std::string>& env,
                                 const RunSetup& setup, const std::string& dir,
                                 const Streams& streams, int report) {
  const auto fail = [report](const char* step) {
    ChildFailure failure{};
    failure.error = errno;
    std::strncpy(failure.step, step, sizeof failure.step - 1);
    (void)!write(report, &failure, sizeof failure);
    _exit(127);
  };
  // A group of its own, so that a signal reaches the tool under any wrapper.
  if (setpgid(0, 0) != 0) fail("setpgid");
#if defined(__linux__)
  // Wine with a fixed address layout: Debian's wine64 (no preloader) sits at
  // 0x7d000000, and Linux puts its heap anywhere in the GiB above; now and
  // then over 0x7ffe0000, where Wine maps the shared user data, and Wine
  // ends with status 1 before the program starts.
  if (target().windows && personality(personality(0xffffffff) | ADDR_NO_RANDOMIZE) < 0)
    fail("personality");
#endif
  const std::string& out_path = setup.stdout_path.empty() ? streams.out : setup.stdout_path;
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) fail("open standard output");
  const int err = open(streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDONLY);
  if (err < 0 || null < 0) fail("open standard error");
  if (chdir(dir.c_str()) != 0) fail("chdir");
  if (setup.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                       static_cast<rlim_t>(setup.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("setrlimit");
  }
  if (dup2(null, 0) < 0 || dup2(setup.stdout_unread ? streams.unread.get() : out, 1) < 0 ||
      dup2(setup.stderr_unread ? streams.unread.get() : err, 2) < 0)
    fail("dup2");
  // LeakSanitizer cannot run under ptrace: a sanitizer build traced by
  // strace runs without it.
  if (!setup.wrapper.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
  if (!target().launcher.empty()) setenv("WINEDEBUG", "-all", 0);
  if (!target().locpath.empty()) setenv("LOCPATH", target().locpath.c_str(), 1);
  execv(argv[0], argv.data());
  fail("execv");
  _exit(127);  // not reached: fail ends the child
}

// Starts `command` in `dir`, its streams as `streams` say. Returns once the
// program runs; a child that could not start it fails the test with the step
// and its cause.
pid_t start(std::vector<std::string> command, const std::vector<std::string>& env,
            const RunSetup& setup, const std::string& dir, const Streams& streams) {
  std::vector<char*> argv;
  std::transform(command.begin(), command.end(), std::back_inserter(argv),
                 [](std::string& word) { return word.data(); });
  argv.push_back(nullptr);
  int report[2];
  if (pipe(report) != 0) setup_failed("cannot make a pipe", errno);
  Fd reading(report[0]);
  Fd writing(report[1]);
  if (fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0)
    setup_failed("cannot make a pipe", errno);
  const pid_t child = fork();
  if (child < 0) setup_failed("cannot fork", errno);
  if (child == 0) become_the_run(argv, env, setup, dir, streams, writing.get());
  writing.reset();
  ChildFailure failure{};
  ssize_t got = 0;
  do {
    got = read(reading.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return child;  // closed by the exec
  int ignored = 0;
  (void)waitpid(child, &ignored, 0);
  if (got != static_cast<ssize_t>(sizeof failure)) setup_failed("the run's child vanished");
  setup_failed("cannot start " + command[0] + ": " + failure.step, failure.error);
}

struct Ended {
  int wait_status = 0;
  bool signalled = false;  // RunSetup::signal was sent
};

// Polls `dir` for an entry whose name starts with `prefix`, for at most 20 s
// or until the run ends without it; sends `signal` when it is there.
bool signal_when_present(pid_t child, const std::string& dir, const std::string& prefix, int signal,
                         Ended& ended) {
  for (int tries = 0; tries < 20000; ++tries) {
    const auto names = sorted_entries(dir);
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& name) { return name.rfind(prefix, 0) == 0; })) {
      kill(-child, signal);
      ended.signalled = true;
      return false;
    }
    const pid_t reaped = waitpid(child, &ended.wait_status, WNOHANG);
    if (reaped < 0) setup_failed("cannot wait for the run", errno);
    if (reaped == child) return true;
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Waits for the run to end, sending its signal when the setup asks: a
// given time after the start, or once an entry appears in `dir`.
Ended wait_for(pid_t child, const RunSetup& setup, const std::string& dir) {
  Ended ended;
  if (setup.terminate_after_ms >= 0) {
    const timespec delay{setup.terminate_after_ms / 1000,
                         static_cast<long>(setup.terminate_after_ms % 1000) * 1'000'000};
    nanosleep(&delay, nullptr);
    kill(-child, setup.signal);
    ended.signalled = true;
  }
  if (!setup.signal_when_present.empty() &&
      signal_when_present(child, dir, setup.signal_when_present, setup.signal, ended)) {
    return ended;
  }
  pid_t reaped = 0;
  do {
    reaped = waitpid(child, &ended.wait_status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != child) setup_failed("cannot wait for the run", errno);
  return ended;
}

// What a terminal showed: its escape sequences (Wine's cursor hiding) and
// carriage returns taken out.
std::string shown_on_terminal(const std::string& raw) {
  std::string shown;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\033' && at + 1 < raw.size() && raw[at + 1] == '[') {
      at += 2;
      while (at < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[at]))) ++at;
      continue;
    }
    if (raw[at] != '\r') shown += raw[at];
  }
  return shown;
}

// A Windows console program ends its lines with CR LF: as LF.
void as_lf(std::string& text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
    ++at;
  }
}

RunResult result_of(const Ended& ended, const RunSetup& setup, const Streams& streams) {
  RunResult result;
  result.signalled = ended.signalled;
  if (WIFEXITED(ended.wait_status)) result.status = WEXITSTATUS(ended.wait_status);
  if (WIFSIGNALED(ended.wait_status)) result.signal = WTERMSIG(ended.wait_status);
  if (setup.stdout_path.empty()) result.out = captured(streams.out);
  if (setup.terminal) result.out = shown_on_terminal(result.out);
  result.err = captured(streams.err);
  if (target().windows) {
    as_lf(result.out);
    as_lf(result.err);
  }
  return result;
}

}  // namespace

const Target& target() {
  return the_target;
}

std::string parse_target(int argc, char** argv) {
  const std::pair<const char*, std::string*> paths[] = {
      {"--exe", &the_target.exe},           {"--list-exe", &the_target.list_exe},
      {"--pack-exe", &the_target.pack_exe}, {"--helper-exe", &the_target.helper_exe},
      {"--locpath", &the_target.locpath},   {"--launcher", &the_target.launcher},
      {"--other-user-wine-prefix", &the_target.other_user_wine_prefix},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--windows") {
      the_target.windows = true;
      continue;
    }
    if (flag == "--static-glibc") {
      the_target.static_glibc = true;
      continue;
    }
    const auto* known = std::find_if(std::begin(paths), std::end(paths),
                                     [&](const auto& entry) { return flag == entry.first; });
    if (known == std::end(paths)) return "unknown flag '" + flag + "'";
    if (i + 1 == argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
      return flag + " needs a value";
    // A launcher is run as given; the files are taken from here.
    *known->second = flag == "--launcher" ? argv[++i] : fs::absolute(argv[++i]).string();
  }
  return "";
}

const char* tools_version() {
  return PIECESPLIT_VERSION;
}

std::string usage_line(const std::string& tool) {
  const std::string operands = tool == "piecepack" ? "CONTAINER [PIECE...]" : "CONTAINER";
  return "usage: " + tool + " " + operands + " (piecesplit " + tools_version() + ")\n";
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

Need need(bool met, const std::string& what) {
  return Need{met, what};
}

Need installed_program(const std::string& path, const std::string& package) {
  return need(access(path.c_str(), X_OK) == 0, path + " (apt install " + package + ")");
}

Need installed_strace() {
  return installed_program("/usr/bin/strace", "strace");
}

Need installed_locale(const std::string& name) {
  const locale_t found = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (found != static_cast<locale_t>(0)) freelocale(found);
  const std::size_t dot = name.find('.');
  return need(found != static_cast<locale_t>(0), "the " + name + " locale (localedef -i " +
                                                     name.substr(0, dot) + " -f " +
                                                     name.substr(dot + 1) + " " + name + ")");
}

Need root_privileges() {
  return need(geteuid() == 0, "root (run the suite as root, as CI does)");
}

RunSetup traced(const std::vector<std::string>& strace_arguments, const std::string& trace_file) {
  RunSetup setup;
  setup.wrapper = {"/usr/bin/strace", "-f", "-o", trace_file};
  setup.wrapper.insert(setup.wrapper.end(), strace_arguments.begin(), strace_arguments.end());
  return setup;
}

std::vector<std::string> traced_calls(const std::string& trace_file) {
  std::ifstream trace(trace_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    lines.push_back(call == std::string::npos ? std::string() : line.substr(call));
  }
  return lines;
}

std::string test_name(const std::string& label) {
  std::string name;
  for (const char c : label) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

const char* utf8_locale() {
  static const char* const name = [] {
    const char* const candidates[] = {"C.UTF-8", "en_US.UTF-8"};
    const auto* found =
        std::find_if(std::begin(candidates), std::end(candidates),
                     [](const char* candidate) { return installed_locale(candidate).met; });
    return found != std::end(candidates) ? *found : "C.UTF-8";
  }();
  return name;
}

std::string le16(std::uint16_t word) {
  return {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

std::string container_bytes(const std::vector<std::uint16_t>& sizes, const std::string& data) {
  std::string bytes = le16(static_cast<std::uint16_t>(sizes.size()));
  for (std::uint16_t size : sizes) bytes += le16(size);
  return bytes + data;
}

std::string pattern(std::size_t length, unsigned char first) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(first + i * 7);
  return bytes;
}

void ToolRun::SetUp() {
  ASSERT_FALSE(target().exe.empty()) << "run with --exe PATH";
  dir_ = make_temp_dir("piecesplit-e2e-");
  capture_dir_ = make_temp_dir("piecesplit-out-");
}

void ToolRun::TearDown() {
  std::error_code ignored;
  if (!dir_.empty()) {
    // Tests may leave read-only entries; make them removable first.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }
  if (!capture_dir_.empty()) fs::remove_all(capture_dir_, ignored);
}

RunResult ToolRun::run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const RunSetup& setup) {
  return run_program(target().exe, args, env, setup);
}

RunResult ToolRun::run_list(const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const RunSetup& setup) {
  if (target().list_exe.empty()) setup_failed("no piecelist to run: give --list-exe PATH");
  return run_program(target().list_exe, args, env, setup);
}

RunResult ToolRun::run_pack(const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const RunSetup& setup) {
  if (target().pack_exe.empty()) setup_failed("no piecepack to run: give --pack-exe PATH");
  return run_program(target().pack_exe, args, env, setup);
}

RunResult ToolRun::run_program(const std::string& exe, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const RunSetup& setup) {
  std::unique_ptr<ProgramCopy> copy;
  // As an ordinary user the run is one already: it runs as the caller.
  const bool as_other_user = setup.as_nobody && geteuid() == 0;
  if (setup.as_nobody && !as_other_user && !setup.groups.empty())
    setup_failed("a run with other groups needs root: NEEDS(root_privileges()) first");
  if (as_other_user) {
    copy = std::make_unique<ProgramCopy>(exe);
    // The test's directory is root's; the other user must be able to work in it.
    if (chmod(dir_.c_str(), 0777) != 0) setup_failed("cannot open " + dir_ + " to others", errno);
  }
  Streams streams{capture_dir_ + "/stdout", capture_dir_ + "/stderr", {}};
  if (setup.stderr_unread || setup.stdout_unread) {
    // No reader at all: the reading end is closed before the tool starts.
    int unread[2];
    if (pipe(unread) != 0) setup_failed("cannot make a pipe", errno);
    (void)close(unread[0]);
    streams.unread.reset(unread[1]);
  }
  RunSetup how = setup;
  how.as_nobody = as_other_user;
  std::vector<std::string> settings = env;
  if (as_other_user && target().windows) {
    // Wine refuses a prefix of another user's: the other user's own
    // (tests/CMakeLists.txt makes it).
    if (target().other_user_wine_prefix.empty())
      setup_failed("a Windows run as another user needs --other-user-wine-prefix");
    settings.push_back("WINEPREFIX=" + target().other_user_wine_prefix);
  }
  const pid_t child =
      start(command_of(copy ? copy->path() : exe, args, how), settings, how, dir_, streams);
  streams.unread.reset();
  const Ended ended = wait_for(child, setup, dir_);
  return result_of(ended, setup, streams);
}

void ToolRun::write_file(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

std::string ToolRun::read_file(const std::string& name) const {
  return slurp(path(name));
}

bool ToolRun::exists(const std::string& name) const {
  struct stat status {};
  return lstat(path(name).c_str(), &status) == 0;
}

int ToolRun::unnamed_file_open(const std::vector<std::string>& args) {
  const std::string trace = path("unnamed-open-trace.txt");
  EXPECT_EQ(run_pack(args, {}, traced({"-e", "trace=openat"}, trace)).status, 0);
  const std::vector<std::string> lines = traced_calls(trace);
  std::remove(trace.c_str());
  int opens = 0;
  for (const std::string& line : lines) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++opens;
    if (line.find("O_TMPFILE") != std::string::npos) return opens;
  }
  return 0;
}

std::vector<std::string> ToolRun::listing(const std::string& sub) const {
  return sorted_entries(sub.empty() ? dir_ : path(sub));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string wrong = parse_target(argc, argv);
  if (!wrong.empty()) {
    std::fprintf(stderr, "e2e_tests: %s\n", wrong.c_str());
    return 2;
  }
  return RUN_ALL_TESTS();
}

SmallDisk::SmallDisk(const std::string& directory) : where(directory) {
  std::error_code made;
  fs::create_directory(where, made);
  mounted =
      !made &&
      std::system(("mount -t tmpfs -o size=16k tmpfs '" + where + "' 2>/dev/null").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted) {
    const int unmounted = std::system(("umount '" + where + "'").c_str());
    (void)unmounted;
  }
}
