// Runs the built piecesplit, natively or through a launcher such as Wine, in
// a fresh directory per test, on containers the tests write themselves.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdint>
#include <string>
#include <vector>

// What the executables under test are, from the command line of the test
// program: --exe PATH [--list-exe PATH] [--pack-exe PATH] [--launcher PATH] [--windows]
// [--helper-exe PATH] [--static-glibc] [--locpath DIR].
struct Target {
  std::string exe;         // piecesplit
  std::string list_exe;    // piecelist
  std::string pack_exe;    // piecepack
  std::string helper_exe;  // win_helper.exe, for Windows file attributes and sharing
  std::string launcher;    // empty: run exe directly
  bool windows = false;    // exe is a Windows program (run under Wine)
  // A static glibc cannot load the charset modules that locales other than
  // UTF-8 need (GBK); such cases are skipped for it.
  bool static_glibc = false;
  std::string locpath;  // LOCPATH for the runs: the target's own locale files
};
const Target& target();
void parse_target(int argc, char** argv);

struct RunResult {
  int status = -1;         // exit status, or -1 when the process did not exit normally
  int signal = 0;          // the signal that ended it, if one did
  bool signalled = false;  // the run was sent RunSetup::signal
  std::string out;
  std::string err;
};

// A container: a header of the given sizes, then `data` (which may be shorter
// or longer than the sizes ask for). Sizes are raw 16-bit words.
std::string container_bytes(const std::vector<std::uint16_t>& sizes, const std::string& data);
// One little-endian 16-bit word.
std::string le16(std::uint16_t word);

// How a run is started, past its arguments and environment.
struct RunSetup {
  std::vector<std::string> wrapper;  // a program and its arguments to run the tool under (strace)
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes for the run, -1 for none
  bool stderr_unread = false;        // standard error is a pipe whose reading end is closed
  bool stdout_unread = false;        // the same for standard output
  int terminate_after_ms = -1;       // send `signal` this long after the start, -1 for never
  // Send `signal` once an entry whose name starts with this appears in the
  // test's directory (polled), "" for never.
  std::string signal_when_present;
  int signal = 15;                  // SIGTERM; sent to the run's whole process group
  bool as_nobody = false;           // run as uid and gid 65534, without groups (setpriv)
  std::vector<std::string> groups;  // with as_nobody: these supplementary groups instead
  std::string stdout_path;  // standard output goes to this file (/dev/full), "" for captured
  // Standard output and error are a terminal (script(1)): what it showed,
  // its own control sequences taken out, is the run's `out`.
  bool terminal = false;
};

// A run under strace with these arguments (-e inject=..., -P PATH), its own
// output discarded; the tool's children are traced too.
RunSetup traced(const std::vector<std::string>& strace_arguments);

// A test that runs the tools (piecesplit, piecelist, piecepack) in a fresh
// directory of its own.
class ToolRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the tool with these arguments in the test's directory; `env` holds
  // extra NAME=VALUE settings for it.
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const RunSetup& setup = {});
  // The same for piecelist (skips the test when no --list-exe was given).
  RunResult run_list(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const RunSetup& setup = {});
  // The same for piecepack.
  RunResult run_pack(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const RunSetup& setup = {});
  // Runs the program `exe` the same way.
  RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const RunSetup& setup);

  // Whether /usr/bin/strace is there; in CI its absence is a failure.
  bool strace_installed() const;
  // strace, to make system calls fail; false (a failure in CI) without it,
  // and on Windows, where the calls are Wine's.
  bool have_strace() const { return !target().windows && strace_installed(); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every entry of the test's directory, sorted, subdirectories as "name/".
  std::vector<std::string> listing(const std::string& sub = "") const;

  std::string dir_;

 private:
  std::string capture_dir_;
};

// A file's last-write and last-access times (macOS names the fields apart).
timespec modified_time(const struct stat& status);
timespec accessed_time(const struct stat& status);

// A UTF-8 locale of this system: C.UTF-8, or en_US.UTF-8 where there is none.
const char* utf8_locale();

// Bytes 0, 1, 2, ... of a given length, offset so that pieces differ.
std::string pattern(std::size_t length, unsigned char first);
