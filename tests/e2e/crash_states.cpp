/*
 * Runs a tool on a FUSE file system that can be crashed at a chosen request, then judges the
 * directories left behind. crash_everywhere() drives it: a reference run on a plain directory, two
 * uncrashed runs to settle the request count, then one crashed run per chosen request. Mounted
 * holds the file system's child process, and the states are read only after finish() has reaped
 * it. The next run wipes them, so they must be checked before it starts. A scenario's check can
 * use look_at() with none_of() or before_or_after() to word what is wrong.
 */
#include "e2e/crash_states.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

#if !defined(PIECESPLIT_CRASH_FS)
#define PIECESPLIT_CRASH_FS ""
#endif

namespace {

// Subdirectories of path("states"), one per state, in the order check_states() visits them; the
// names also appear in findings.
const char* const variants[] = {"strict", "data", "entries", "zeros", "all"};

// Past this many requests a scenario is crashed at an even sample of them.
constexpr long long most_crashes = 200;

// A file that cannot be opened gives "", the same as an empty one, so callers that care must tell
// the two apart themselves.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string mode_text(mode_t mode) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The nanoseconds are not padded: 5 s and 7 ns reads "5.7". rename_time() reads its moments by the
// same rule, as two whole numbers around a dot.
std::string time_text(const timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// What differs between two looks at files with the same bytes.
std::string differences(const FileLook& got, const FileLook& want) {
  std::string found;
  const auto add = [&found](const std::string& what) {
    found += (found.empty() ? "" : ", ") + what;
  };
  if (got.mode != want.mode) add("mode " + mode_text(got.mode) + ", not " + mode_text(want.mode));
  if (got.uid != want.uid || got.gid != want.gid)
    add("owner " + std::to_string(got.uid) + ":" + std::to_string(got.gid) + ", not " +
        std::to_string(want.uid) + ":" + std::to_string(want.gid));
  if (got.modified.tv_sec != want.modified.tv_sec || got.modified.tv_nsec != want.modified.tv_nsec)
    add("time " + time_text(got.modified) + ", not " + time_text(want.modified));
  // Names and values are compared but only the counts are printed, so "1 extended attributes, not
  // the 1 expected" means a name or value differs.
  if (got.xattrs != want.xattrs)
    add(std::to_string(got.xattrs.size()) + " extended attributes, not the " +
        std::to_string(want.xattrs.size()) + " expected");
  return found;
}

// Request numbers start at 1 and come back ascending without repeats; a count of 0 gives none.
std::vector<long long> crash_points(long long count) {
  std::vector<long long> points;
  if (count <= most_crashes) {
    for (long long point = 1; point <= count; ++point) points.push_back(point);
    return points;
  }
  // The last requests are a replace's commit: all of them, and an even
  // spread before.
  constexpr long long last = 24;
  const long long spread = most_crashes - last;
  // For 1000 requests the spread is 176 points over the first 976: step 0 gives 1, step 1 gives 1
  // + 976 / 176 = 6, step 175 gives 971. The loop below adds 977 to 1000, 200 points in all.
  for (long long step = 0; step < spread; ++step)
    points.push_back(1 + step * (count - last) / spread);
  for (long long point = count - last + 1; point <= count; ++point) points.push_back(point);
  return points;
}

// For trouble with the test's own machinery, which ends the case by an exception; a broken promise
// is returned as a finding instead.
[[noreturn]] void setup_failed(const std::string& what) {
  throw std::runtime_error(what);
}

}  // namespace

FileLook look_at(const std::string& path) {
  FileLook look;
  struct stat status {};
  // lstat, so a symbolic link is looked at itself and shows up as not regular. Any failure, not
  // just a missing file, leaves `present` false.
  if (lstat(path.c_str(), &status) != 0) return look;
  look.present = true;
  look.regular = S_ISREG(status.st_mode);
  look.mode = status.st_mode & 07777;
  look.uid = status.st_uid;
  look.gid = status.st_gid;
  look.modified = modified_time(status);
  if (look.regular) look.bytes = slurp(path);
  std::vector<char> names(65536);
  const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
  // The list is names that each end in a NUL, hence the step of strlen + 1. A failed listing
  // returns -1 and leaves the map empty.
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);
       at += std::strlen(&names[at]) + 1) {
    std::vector<char> value(65536);
    const ssize_t length = lgetxattr(path.c_str(), &names[at], value.data(), value.size());
    if (length >= 0)
      look.xattrs[&names[at]] = std::string(value.data(), static_cast<std::size_t>(length));
  }
  return look;
}

std::string before_or_after(const FileLook& got, const std::vector<Allowed>& before,
                            const Allowed& after, bool exited_0) {
  if (!exited_0) {
    std::vector<Allowed> allowed = before;
    allowed.push_back(after);
    return none_of(got, allowed);
  }
  // Tried first so that a file left stale after exit 0 is named as such; none_of() against `after`
  // alone would call its bytes torn.
  for (const Allowed& one : before) {
    if (none_of(got, {one}).empty()) return one.name + ", after exit 0";
  }
  return none_of(got, {after});
}

bool rename_time(const std::vector<std::string>& requests, const std::string& name,
                 timespec& time) {
  const std::string onto = " to '" + name + "'";
  const std::string set = ", time set to ";
  // Searched from the end, so the last rename onto the name wins. The closing quote in `onto`
  // keeps 'pack.bin' from matching a longer name, and `time` is untouched when nothing matches.
  for (auto line = requests.rbegin(); line != requests.rend(); ++line) {
    const std::size_t at = line->find(set);
    if (line->find(" rename ") == std::string::npos || line->find(onto) == std::string::npos ||
        at == std::string::npos)
      continue;
    const std::string moment = line->substr(at + set.size());
    const std::size_t dot = moment.find('.');
    time.tv_sec = static_cast<time_t>(std::stoll(moment.substr(0, dot)));
    time.tv_nsec = std::stol(moment.substr(dot + 1));
    return true;
  }
  return false;
}

std::string none_of(const FileLook& got, const std::vector<Allowed>& allowed) {
  for (const Allowed& one : allowed) {
    if (!one.look.present && !got.present) return "";
    if (one.look.present && got.present && got.bytes == one.look.bytes &&
        differences(got, one.look).empty())
      return "";
  }
  if (!got.present) return "missing";
  if (!got.regular) return "not a regular file";
  // No allowed look matched in full above, so equal bytes here mean that differences() has
  // something to report.
  const auto same_bytes = std::find_if(allowed.begin(), allowed.end(), [&got](const Allowed& one) {
    return one.look.present && got.bytes == one.look.bytes;
  });
  if (same_bytes != allowed.end())
    return same_bytes->name + "'s bytes, but " + differences(got, same_bytes->look);
  if (got.bytes.empty()) return "empty";
  std::string names;
  for (const Allowed& one : allowed) names += (names.empty() ? "" : " nor ") + one.name;
  return "torn: " + std::to_string(got.bytes.size()) + " bytes, neither " + names;
}

Need CrashRun::crash_fs_available() {
  if (std::strlen(PIECESPLIT_CRASH_FS) == 0)
    return need(false, "the crash file system, built where libfuse3 is (apt install libfuse3-dev)");
  if (access("/dev/fuse", R_OK | W_OK) != 0) return need(false, "FUSE (/dev/fuse)");
  return need(geteuid() == 0, "root, to mount the crash file system");
}

// The crash file system, mounted for as long as it lives; finish() unmounts
// it and waits until it has written its states out.
struct CrashRun::Mounted {
  pid_t pid = -1;
  std::string where;
  std::string errors;

  // Returns only once the child has written "ready\n" to its standard output, which is the pipe;
  // its standard error goes to the file that failure messages quote.
  Mounted(const std::vector<std::string>& command, std::string mountpoint, std::string error_file)
      : where(std::move(mountpoint)), errors(std::move(error_file)) {
    int ready[2];
    if (pipe(ready) != 0) setup_failed("cannot make a pipe");
    pid = fork();
    if (pid < 0) setup_failed("cannot fork");
    if (pid == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit, not exit: the forked child must not flush the parent's buffered output or run its
      // exit handlers.
      if (err < 0 || dup2(ready[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
      std::vector<char*> argv;
      std::transform(command.begin(), command.end(), std::back_inserter(argv),
                     [](const std::string& word) { return const_cast<char*>(word.c_str()); });
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    (void)close(ready[1]);
    char said[6] = {};
    std::size_t got = 0;
    // A pipe may deliver the six bytes in parts. End of file means the child ended early, seen
    // only because the parent closed its own write end above.
    while (got < sizeof said) {
      const ssize_t now = read(ready[0], said + got, sizeof said - got);
      if (now < 0 && errno == EINTR) continue;
      if (now <= 0) break;
      got += static_cast<std::size_t>(now);
    }
    (void)close(ready[0]);
    if (got != sizeof said || std::memcmp(said, "ready\n", sizeof said) != 0) {
      // The destructor does not run when a constructor throws, so the child is reaped here.
      int status = 0;
      (void)waitpid(pid, &status, 0);
      pid = -1;
      setup_failed("the crash file system did not mount: " + slurp(errors));
    }
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    // Work is left only when finish() was not reached or gave up unmounting. The detach is lazy,
    // so a busy mount cannot hold up the cleanup.
    if (pid < 0) return;
    (void)kill(pid, SIGTERM);
    (void)umount2(where.c_str(), MNT_DETACH);
    int status = 0;
    (void)waitpid(pid, &status, 0);
  }

  void finish() {
    int tries = 0;
    // Only EBUSY is retried, every 10 ms; the 500th failure gives up, after about 5 seconds.
    while (umount2(where.c_str(), 0) != 0) {
      if (errno != EBUSY || ++tries == 500)
        setup_failed("cannot unmount the crash file system: " + std::string(std::strerror(errno)));
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, 0);
    // Cleared before the status is judged, so that the destructor never signals a process already
    // reaped, even when the check below throws.
    pid = -1;
    if (reaped < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      setup_failed("the crash file system failed: " + slurp(errors));
  }
};

RunResult CrashRun::run_tool(const CrashScenario& scenario, const std::string& directory) {
  std::vector<std::string> args;
  // With directory "mnt", the name "pack.bin" becomes "mnt/pack.bin".
  for (const std::string& name : scenario.names) args.push_back(directory + "/" + name);
  return scenario.tool == Tool::pack ? run_pack(args, {}, scenario.setup)
                                     : run(args, {}, scenario.setup);
}

RunResult CrashRun::run_crashed(const CrashScenario& scenario, long long crash_at, long long& count,
                                std::vector<std::string>& requests) {
  std::error_code ignored;
  // Emptied first, so no state, count or link of an earlier run can pass for this one's.
  fs::remove_all(path("states"), ignored);
  fs::create_directory(path("states"));
  fs::create_directory(path("mnt"), ignored);
  std::vector<std::string> command = {PIECESPLIT_CRASH_FS, path("seed"), path("states"),
                                      path("mnt"),         "--crash-at", std::to_string(crash_at)};
  if (!scenario.fs.rename_flags) command.emplace_back("--no-rename-flags");
  if (!scenario.fs.links) command.emplace_back("--no-links");
  if (scenario.fs.rename_sets_time) command.emplace_back("--rename-sets-time");
  RunResult result;
  {
    // The inner block ends the mount before the count is read; if run_tool() throws, the
    // destructor unmounts.
    Mounted mounted(command, path("mnt"), path("crash_fs.err"));
    result = run_tool(scenario, "mnt");
    mounted.finish();
  }
  // A missing or empty count file makes stoll throw, so it cannot pass for zero requests.
  count = std::stoll(slurp(path("states/count")));
  requests.clear();
  std::ifstream log(path("states/requests"));
  for (std::string line; std::getline(log, line);) requests.push_back(line);
  return result;
}

std::vector<std::string> CrashRun::crash_everywhere(const CrashScenario& scenario,
                                                    const CrashCheck& check) {
  fs::create_directory(path("seed"));
  scenario.seed(path("seed"));
  fs::create_directory(reference());
  scenario.seed(reference());
  const RunResult uncrashed = run_tool(scenario, "reference");
  // Without a good reference there is nothing to compare with, so no crash is tried.
  if (uncrashed.status != 0)
    return {"the run on a plain directory ended with " + std::to_string(uncrashed.status) + ": " +
            uncrashed.err};

  std::vector<std::string> findings;
  const auto check_states = [&](const std::string& point, bool exited_0,
                                 const std::vector<std::string>& made) {
    for (const char* variant : variants) {
      // The same state as one checked already.
      std::error_code ignored;
      if (fs::is_symlink(path("states/") + variant, ignored)) continue;
      const std::string reason = check(CrashState{path("states/") + variant, exited_0, &made});
      if (!reason.empty()) findings.push_back(point + ", state '" + variant + "': " + reason);
    }
  };

  long long count = 0;
  long long recount = 0;
  // A reference to the fixture's member: the second counting run's log stays there for the test to
  // search afterwards.
  std::vector<std::string>& requests = requests_;
  std::vector<std::string> unused;
  (void)run_crashed(scenario, 0, recount, unused);
  const RunResult counted = run_crashed(scenario, 0, count, requests);
  // Crash points are request numbers, so they mean something only if every run makes the same
  // requests.
  if (count != recount)
    return {"two runs made " + std::to_string(recount) + " and " + std::to_string(count) +
            " requests"};
  if (counted.status != 0)
    findings.push_back("the run on the crash file system ended with " +
                       std::to_string(counted.status) + ": " + counted.err);
  check_states("crash after the run (" + std::to_string(count) + " requests, status " +
                   std::to_string(counted.status) + ")",
               counted.status == 0, requests);

  for (const long long point : crash_points(count)) {
    long long reached = 0;
    std::vector<std::string> log;
    // A crashed run's status tells nothing: a real crash leaves no process.
    (void)run_crashed(scenario, point, reached, log);
    // The counting run's log names the request, as this run's own log may be too short to hold it.
    if (reached != point) {
      findings.push_back("request " + requests[static_cast<std::size_t>(point - 1)] +
                         " never came when crashed there: the run made " + std::to_string(reached) +
                         " requests");
      continue;
    }
    // Splits at the first space: "9 rename 'a' to 'b'" of 30 becomes "crash at request 9 of 30
    // (rename 'a' to 'b')".
    const std::string& name = log[static_cast<std::size_t>(point - 1)];
    check_states("crash at request " + name.substr(0, name.find(' ')) + " of " +
                     std::to_string(count) + " (" + name.substr(name.find(' ') + 1) + ")",
                 false, log);
  }
  return findings;
}
