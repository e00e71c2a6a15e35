#include "e2e/harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

Target the_target;

std::string make_temp_dir(const char* prefix) {
  std::string name = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

const Target& target() {
  return the_target;
}

void parse_target(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--windows") {
      the_target.windows = true;
    } else if (flag == "--exe" && i + 1 < argc) {
      the_target.exe = fs::absolute(argv[++i]).string();
    } else if (flag == "--pack-exe" && i + 1 < argc) {
      the_target.pack_exe = fs::absolute(argv[++i]).string();
    } else if (flag == "--helper-exe" && i + 1 < argc) {
      the_target.helper_exe = fs::absolute(argv[++i]).string();
    } else if (flag == "--list-exe" && i + 1 < argc) {
      the_target.list_exe = fs::absolute(argv[++i]).string();
    } else if (flag == "--static-glibc") {
      the_target.static_glibc = true;
    } else if (flag == "--locpath" && i + 1 < argc) {
      the_target.locpath = fs::absolute(argv[++i]).string();
    } else if (flag == "--launcher" && i + 1 < argc) {
      the_target.launcher = argv[++i];
    }
  }
}

timespec modified_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

timespec accessed_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_atimespec;
#else
  return status.st_atim;
#endif
}

const char* utf8_locale() {
  static const char* const name = [] {
    for (const char* candidate : {"C.UTF-8", "en_US.UTF-8"}) {
      const locale_t found = newlocale(LC_ALL_MASK, candidate, static_cast<locale_t>(0));
      if (found != static_cast<locale_t>(0)) {
        freelocale(found);
        return candidate;
      }
    }
    return "C.UTF-8";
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
  EXPECT_FALSE(target().list_exe.empty()) << "run with --list-exe PATH";
  return run_program(target().list_exe, args, env, setup);
}

bool ToolRun::strace_installed() const {
  if (access("/usr/bin/strace", X_OK) == 0) return true;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci != nullptr && std::string(ci) == "true") << "CI needs strace";
  return false;
}

RunSetup traced(const std::vector<std::string>& strace_arguments) {
  RunSetup setup;
  setup.wrapper = {"/usr/bin/strace", "-f", "-o", "/dev/null"};
  setup.wrapper.insert(setup.wrapper.end(), strace_arguments.begin(), strace_arguments.end());
  return setup;
}

RunResult ToolRun::run_pack(const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const RunSetup& setup) {
  EXPECT_FALSE(target().pack_exe.empty()) << "run with --pack-exe PATH";
  return run_program(target().pack_exe, args, env, setup);
}

RunResult ToolRun::run_program(const std::string& exe, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const RunSetup& setup) {
  std::vector<std::string> command;
  std::string program = exe;
  std::string program_dir;
  if (setup.as_nobody) {
    // The other user runs a copy it may read (the build tree may be private),
    // which an emulator such as qemu must open.
    program_dir = make_temp_dir("piecesplit-exe-");
    program = program_dir + "/" + fs::path(exe).filename().string();
    std::error_code copied;
    fs::copy_file(exe, program, copied);
    if (copied || chmod(program_dir.c_str(), 0755) != 0 || chmod(program.c_str(), 0755) != 0)
      return RunResult{};
    // The test's directory is root's; the other user must be able to work in it.
    if (chmod(dir_.c_str(), 0777) != 0) return RunResult{};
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
  if (setup.terminal) {
    std::string line;
    for (const std::string& word : command) {
      std::string quoted = "'";
      for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += quoted + "' ";
    }
    command = {"/usr/bin/script", "-qec", line, "/dev/null"};
  }
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::string out_file = capture_dir_ + "/stdout";
  const std::string err_file = capture_dir_ + "/stderr";
  int unread[2] = {-1, -1};
  // No reader at all: the reading end is closed before the tool starts.
  if ((setup.stderr_unread || setup.stdout_unread) && (pipe(unread) != 0 || close(unread[0]) != 0))
    return RunResult{};
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, so that a signal reaches the tool under any wrapper.
    (void)setpgid(0, 0);
    const std::string& out_path = setup.stdout_path.empty() ? out_file : setup.stdout_path;
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    if (setup.stderr_unread) err = unread[1];
    const int shown = setup.stdout_unread ? unread[1] : out;
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    dup2(null, 0);
    dup2(shown, 1);
    dup2(err, 2);
    // LeakSanitizer cannot run under ptrace: a sanitizer build traced by
    // strace runs without it.
    if (!setup.wrapper.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    if (!target().launcher.empty()) setenv("WINEDEBUG", "-all", 0);
    if (!target().locpath.empty()) setenv("LOCPATH", target().locpath.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (setup.stderr_unread || setup.stdout_unread) close(unread[1]);
  RunResult result;
  int wait_status = 0;
  if (child < 0) return result;
  bool reaped = false;
  if (setup.terminate_after_ms >= 0) {
    const timespec delay{setup.terminate_after_ms / 1000,
                         static_cast<long>(setup.terminate_after_ms % 1000) * 1'000'000};
    nanosleep(&delay, nullptr);
    kill(-child, setup.signal);
    result.signalled = true;
  }
  if (!setup.signal_when_present.empty()) {
    // Poll for the entry for at most 20 s, or until the run ends without it.
    for (int tries = 0; tries < 20000 && !reaped; ++tries) {
      const auto names = listing();
      if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name.rfind(setup.signal_when_present, 0) == 0;
          })) {
        kill(-child, setup.signal);
        result.signalled = true;
        break;
      }
      reaped = waitpid(child, &wait_status, WNOHANG) == child;
      const timespec pause{0, 1'000'000};
      if (!reaped) nanosleep(&pause, nullptr);
    }
  }
  if (!reaped && waitpid(child, &wait_status, 0) != child) return result;
  if (!program_dir.empty()) {
    std::error_code ignored;
    fs::remove_all(program_dir, ignored);
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  if (setup.stdout_path.empty()) result.out = slurp(out_file);
  if (setup.terminal) {
    // What the terminal shows: its escape sequences (Wine's cursor hiding)
    // and carriage returns taken out, the lines joined where it wrapped them.
    std::string shown;
    for (std::size_t at = 0; at < result.out.size(); ++at) {
      if (result.out[at] == '\033' && at + 1 < result.out.size() && result.out[at + 1] == '[') {
        at += 2;
        while (at < result.out.size() && !std::isalpha(static_cast<unsigned char>(result.out[at])))
          ++at;
        continue;
      }
      if (result.out[at] != '\r') shown += result.out[at];
    }
    result.out = shown;
  }
  result.err = slurp(err_file);
  if (target().windows) {
    // A Windows console program ends its lines with CR LF.
    for (std::string* text : {&result.out, &result.err}) {
      for (std::size_t at = text->find("\r\n"); at != std::string::npos;
           at = text->find("\r\n", at)) {
        text->erase(at, 1);
        ++at;
      }
    }
  }
  return result;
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

std::vector<std::string> ToolRun::listing(const std::string& sub) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : path(sub))) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  parse_target(argc, argv);
  return RUN_ALL_TESTS();
}
