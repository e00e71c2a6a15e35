// The end-to-end harness: runs the built tools (piecesplit, piecelist,
// piecepack) from outside, natively, under an emulator (qemu) or under Wine,
// each test in a fresh directory of its own, on files the test writes there.
//
// How a test is written:
// - Its suite is its tool's: a fixture deriving from ToolRun, named for the
//   tool first (PieceSplit, PieceList, PiecePack, EveryTool, or a theme of
//   one such as PiecePackPlaces), so that a failing test's name says which
//   tool failed. A case that can run on one kind of target only is in a
//   suite whose name says which: "Windows" in it for the Windows exes alone
//   (EveryToolWindowsPaths), "Posix" for the POSIX targets alone
//   (PieceSplitPosix: strace's fault injection, Unix pipes, modes and
//   users); tests/CMakeLists.txt registers each suite only where it can run.
// - run(), run_list() and run_pack() start a tool in the test's directory
//   and wait for it; RunSetup says how (under strace, as another user, with
//   a file-size limit, a signal, a closed pipe, a terminal). A run that
//   cannot be set up fails the test with its cause.
// - A table whose cases each need a directory of their own is a TEST_P over
//   a fixture deriving from ToolCase<Case, ToolFixture> (Case has a `label`,
//   which names its test), instantiated as
//     INSTANTIATE_TEST_SUITE_P(, Fixture, ::testing::ValuesIn(cases), case_name<Case>);
//   cases that share a directory stay a loop with SCOPED_TRACE.
// - What a test needs from the machine, it asks with NEEDS: a program
//   (NEEDS(installed_program(path, package)), NEEDS(installed_strace())), a
//   locale (NEEDS(installed_locale("ja_JP.UTF-8"))), root
//   (NEEDS(root_privileges())), anything else (NEEDS(need(met, "what"))).
//   Where it is missing the test is skipped with that reason; in CI (CI=true)
//   it fails instead, as CI has everything installed. Never a plain return:
//   a part of a test that needs more than the rest is a test of its own.
// - A test that makes the tool's own system calls fail starts with
//   NEEDS_FAULT_INJECTION() and runs the tool under traced({...}); with a
//   trace file, traced_calls() reads back what it made.
// - A test for one kind of target is in a suite named for it (above), and
//   keeps a guard for a run of the binary by hand, with its reason:
//     if (target().windows) GTEST_SKIP() << "POSIX permission bits";
//   (target().windows: the exes are Windows programs under Wine.) A part of
//   a table that one kind of target cannot run, or what a file system
//   cannot hold (a sparse file, an ACL), is such a skip too.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stat_times_posix.h"  // modified_time, accessed_time

// What the executables under test are, from the command line of the test
// program: --exe PATH [--list-exe PATH] [--pack-exe PATH] [--launcher PATH] [--windows]
// [--helper-exe PATH] [--static-glibc] [--locpath DIR] [--other-user-wine-prefix DIR].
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
  // The Wine prefix of the Windows runs as another user: hers, as Wine wants.
  std::string other_user_wine_prefix;
};
const Target& target();
// Reads the flags above (GoogleTest's own already taken out). Returns "" or
// what is wrong: a flag it does not know, or one without its value.
std::string parse_target(int argc, char** argv);

struct RunResult {
  int status = -1;         // exit status, or -1 when the process did not exit normally
  int signal = 0;          // the signal that ended it, if one did
  bool signalled = false;  // the run was sent RunSetup::signal
  std::string out;         // standard output (its CR LF as LF for a Windows program)
  std::string err;         // standard error, the same
};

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
  int signal = 15;  // SIGTERM; sent to the run's whole process group
  // Run without root's privileges, so that permissions hold as they would
  // for a user (root passes every check): as root, as uid and gid 65534
  // without groups (setpriv), a Windows program in that user's Wine prefix
  // (Target::other_user_wine_prefix); as an ordinary user, as the caller.
  bool as_nobody = false;
  // With as_nobody: these supplementary groups instead (needs root).
  std::vector<std::string> groups;
  std::string stdout_path;  // standard output goes to this file (/dev/full), "" for captured
  // Standard output and error are a terminal (script(1)): what it showed,
  // its own control sequences taken out, is the run's `out`.
  bool terminal = false;
};

// A run under strace with these arguments (-e trace=..., -e inject=...,
// -P PATH), the tool's children traced too; strace's own output goes to
// `trace_file` (read it with traced_calls), by default nowhere.
RunSetup traced(const std::vector<std::string>& strace_arguments,
                const std::string& trace_file = "/dev/null");
// The calls in strace's output, one line each as strace shows them, less
// the process id in front.
std::vector<std::string> traced_calls(const std::string& trace_file);

// Something a test needs from the machine: whether it is there, and what it
// is, as the skip's reason gives it ("strace (apt install strace)").
struct Need {
  bool met = false;
  std::string what;
};
Need need(bool met, const std::string& what);
Need installed_program(const std::string& path, const std::string& package);
Need installed_strace();
Need installed_locale(const std::string& name);
Need root_privileges();
// Whether this is CI's run (CI=true), where nothing a test needs may be missing.
bool in_ci();

// Skips the rest of the test when `need_` is not met (the reason says what
// is missing), and fails it instead in CI.
#define NEEDS(need_)                                      \
  do {                                                    \
    const Need needed_ = (need_);                         \
    if (!needed_.met) {                                   \
      if (in_ci()) FAIL() << "CI needs " << needed_.what; \
      GTEST_SKIP() << "needs " << needed_.what;           \
    }                                                     \
  } while (0)

// strace's fault injection reaches the tool's own system calls natively and
// under qemu; under Wine the calls are Wine's, and the test is skipped.
#define NEEDS_FAULT_INJECTION()                                                     \
  do {                                                                              \
    if (target().windows) GTEST_SKIP() << "under Wine the system calls are Wine's"; \
    NEEDS(installed_strace());                                                      \
  } while (0)

// The version the tools were built as (the build's project version).
const char* tools_version();
// A tool's usage line, as a run without an argument ends with it on standard error.
std::string usage_line(const std::string& tool);

// A container: a header of the given sizes, then `data` (which may be shorter
// or longer than the sizes ask for). Sizes are raw 16-bit words.
std::string container_bytes(const std::vector<std::uint16_t>& sizes, const std::string& data);
// One little-endian 16-bit word.
std::string le16(std::uint16_t word);

// A test that runs the tools (piecesplit, piecelist, piecepack) in a fresh
// directory of its own; the base of every tool's fixture.
class ToolRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs piecesplit with these arguments in the test's directory; `env`
  // holds extra NAME=VALUE settings for it.
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const RunSetup& setup = {});
  // The same for piecelist.
  RunResult run_list(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const RunSetup& setup = {});
  // The same for piecepack.
  RunResult run_pack(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const RunSetup& setup = {});
  // Runs the program `exe` the same way (through the launcher, if any).
  RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const RunSetup& setup);

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string read_file(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every entry of the test's directory, sorted, subdirectories as "name/".
  std::vector<std::string> listing(const std::string& sub = "") const;
  // Which of the openat calls of a good piecepack run with `args` makes its
  // unnamed file (O_TMPFILE), counted from 1, for an injection to refuse it
  // so that a named one is made; 0 where the file system makes none. What
  // the pack made stays.
  int unnamed_file_open(const std::vector<std::string>& args);

  std::string dir_;

 private:
  std::string capture_dir_;
};

// The suites of the tools' plain cases; themes have fixtures of their own.
class PieceSplit : public ToolRun {};
class PieceList : public ToolRun {};
// Their cases that can run only on POSIX targets, never under Wine
// (tests/CMakeLists.txt registers a suite by its name).
class PieceSplitPosix : public PieceSplit {};
class PieceListPosix : public PieceList {};

// A fixture for a table of cases, each a test in a directory of its own:
// `Base` is the tool's fixture, GetParam() the case.
template <class Case, class Base = ToolRun>
class ToolCase : public Base, public ::testing::WithParamInterface<Case> {};

// A label as a test's name: letters and digits, anything else as '_'.
std::string test_name(const std::string& label);
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return test_name(info.param.label);
}

// A full disk: a tmpfs of 16 KiB mounted at `where` (made here) for as long
// as it lives; `mounted` tells whether the mount took (it needs root).
struct SmallDisk {
  explicit SmallDisk(const std::string& where);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::string where;
  bool mounted = false;
};

// A UTF-8 locale of this system: C.UTF-8, or en_US.UTF-8 where there is none.
const char* utf8_locale();

// Bytes 0, 1, 2, ... of a given length, offset so that pieces differ.
std::string pattern(std::size_t length, unsigned char first);
