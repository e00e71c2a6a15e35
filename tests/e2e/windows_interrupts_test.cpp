// Ctrl+C on Windows: every tool ends with STATUS_CONTROL_C_EXIT (Wine
// passes on its low byte, 58), after what the run must finish; a killed
// pack leaves no temporary file. Under Wine a SIGINT runs the console
// control handlers, on a thread Wine starts for them: strace sends it at a
// chosen system call of the run and holds the next one for a while, so that
// the handler runs while the run is there, on any machine.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

constexpr int control_c_status = 0xC000013A & 0xFF;

// What the run wrote to standard error, without strace's own remarks on a
// process that ended while it held one of its calls.
std::string without_strace(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("strace: ", 0) != 0 && line.rfind("/usr/bin/strace: ", 0) != 0)
      kept += line + "\n";
  return kept;
}

// The runs of any tool under a Windows console's Ctrl+C (sent by strace).
class WindowsInterrupts : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (!target().windows) GTEST_SKIP() << "a Windows console's Ctrl+C";
    NEEDS(installed_strace());
  }
  // A run that strace interrupts at the first `signalled` call on the file
  // at `name`, holding the first `held` call on it after that for two seconds.
  RunSetup interrupted_at(const std::string& signalled, const std::string& held,
                          const std::string& name) const {
    return traced({"-P", path(name), "-e", "trace=" + signalled + "," + held, "-e",
                   "inject=" + signalled + ":signal=INT:when=1", "-e",
                   "inject=" + held + ":delay_enter=2000000:when=1"});
  }
};

class EveryToolWindowsInterrupts : public WindowsInterrupts {};
class PieceSplitWindowsInterrupts : public WindowsInterrupts {};

class PiecePackWindowsInterrupts : public WindowsInterrupts {
 protected:
  unsigned long attributes(const std::string& name) {
    const RunResult result = run_program(target().helper_exe, {"attributes", name}, {}, {});
    return std::stoul(result.out.empty() ? "0" : result.out, nullptr, 16);
  }
};

// Interrupted as soon as it reads its container (Wine reads a file's first
// bytes when it opens it, then asks for its file system): each tool ends
// with Ctrl+C's status, and nothing is written. (piecepack once ended 0
// here, before its handler was set.)
TEST_F(EveryToolWindowsInterrupts, CtrlCEndsEachWithItsStatus) {
  const std::string old = container_bytes({2, 1}, "abc");
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {target().exe, {"c.bin"}},
      {target().list_exe, {"c.bin"}},
      {target().pack_exe, {"c.bin", "piece"}},
  };
  write_file("piece", "new");
  for (const auto& [exe, args] : runs) {
    SCOPED_TRACE(exe);
    write_file("c.bin", old);
    const RunResult result =
        run_program(exe, args, {}, interrupted_at("pread64", "fstatfs", "c.bin"));
    EXPECT_EQ(result.status, control_c_status);
    EXPECT_EQ(result.out + without_strace(result.err), "");
    EXPECT_EQ(read_file("c.bin"), old);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// Interrupted as piece 2 is written, and held as it gets its time: that
// piece is finished, bytes and time, and the run ends there.
TEST_F(PieceSplitWindowsInterrupts, CtrlCFinishesThePieceInHand) {
  write_file("x.bin", container_bytes({2, 3, 1}, "abcdefg"));
  const RunResult result = run({"x.bin"}, {}, interrupted_at("write", "utimensat", "x_02.bin"));
  EXPECT_EQ(result.status, control_c_status);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(), (Names{"x.bin", "x_01.bin", "x_02.bin"}));
  EXPECT_EQ(read_file("x_02.bin"), "cde");
  struct stat container {};
  struct stat piece {};
  ASSERT_EQ(stat(path("x.bin").c_str(), &container), 0);
  ASSERT_EQ(stat(path("x_02.bin").c_str(), &piece), 0);
  EXPECT_EQ(modified_time(piece).tv_sec, modified_time(container).tv_sec & ~1L);
}

// What was told before Ctrl+C (the warning for an ignored argument, a piece
// that could not be made) reaches a standard error that is a file or a
// pipe, not only a console: each line goes out as it is told.
TEST_F(PieceSplitWindowsInterrupts, LinesToldBeforeCtrlCReachARedirectedStandardError) {
  ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
  const std::string told =
      "piecesplit: warning: 'more.bin' ignored: one container a run; see MANY CONTAINERS in "
      "piecesplit.txt\npiecesplit: 'x_01.bin': cannot create piece: " +
      windows_error_text(win32_access_denied) + "\n";
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file");
    std::filesystem::remove_all(path("x_01.bin"));
    std::filesystem::remove_all(path("x_02.bin"));
    std::filesystem::create_directory(path("x_01.bin"));
    write_file("x.bin", container_bytes({2, 3, 1}, "abcdefg"));
    RunSetup setup = interrupted_at("write", "utimensat", "x_02.bin");
    if (pipe)
      setup.wrapper.insert(setup.wrapper.begin(),
                           {"/bin/bash", "-c",
                            "\"$@\" 2>&1 >/dev/null | cat >&2; exit \"${PIPESTATUS[0]}\"", "bash"});
    const RunResult result = run({"x.bin", "more.bin"}, {}, setup);
    EXPECT_EQ(result.status, control_c_status);
    EXPECT_EQ(without_strace(result.err), told);
    EXPECT_EQ(read_file("x_02.bin"), "cde");
  }
}

// Interrupted while the new container is put in place (as its attributes
// are set around ReplaceFileW: for a read-only container before it, for any
// after it; Wine writes them as a mode and an extended attribute): the
// replace is not cut short, its temporary file is not
// removed under it, and the run then ends with Ctrl+C's status and says
// which container is there. (Only real Windows can be interrupted inside
// ReplaceFileW itself, which under Wine is done by its server.)
TEST_F(PiecePackWindowsInterrupts, CtrlCWhileItIsPutInPlaceSaysWhichContainerIsThere) {
  ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
  write_file("piece", "new");
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "plain");
    if (exists("c.bin"))
      ASSERT_EQ(run_program(target().helper_exe, {"set-attributes", "c.bin", "20"}, {}, {}).status,
                0);
    write_file("c.bin", container_bytes({2}, "ok"));
    if (read_only)
      ASSERT_EQ(run_program(target().helper_exe, {"set-attributes", "c.bin", "21"}, {}, {}).status,
                0);
    const RunResult result =
        run_pack({"c.bin", "piece"}, {}, interrupted_at("fchmod", "fremovexattr", "c.bin"));
    EXPECT_EQ(result.status, control_c_status);
    EXPECT_EQ(without_strace(result.err),
              "piecepack: 'c.bin': interrupted: the new container is in place\n");
    EXPECT_EQ(read_file("c.bin"), container_bytes({3}, "new"));
    EXPECT_EQ(attributes("c.bin") & 0x1, read_only ? 0x1u : 0x0u);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// A pack killed outright (taskkill /f; under Wine SIGKILL, and SIGTERM,
// which skips console handlers) while its temporary file is written: the
// file goes with the process, as its delete disposition says. strace sends
// the signal as the written file is flushed, the run's only fsync.
TEST_F(PiecePackWindowsInterrupts, AKilledPackLeavesNoTemporaryFile) {
  const std::string old = container_bytes({2}, "ok");
  write_file("piece", "new");
  for (const std::string signal : {"KILL", "TERM"}) {
    SCOPED_TRACE(signal);
    write_file("c.bin", old);
    const RunSetup setup =
        traced({"-e", "trace=fsync", "-e", "inject=fsync:signal=" + signal + ":when=1"},
               path("trace.txt"));
    (void)run_pack({"c.bin", "piece"}, {}, setup);
    const std::string trace = read_file("trace.txt");
    std::filesystem::remove(path("trace.txt"));
    ASSERT_NE(trace.find("+++ killed by SIG" + signal), std::string::npos) << trace;
    // Wine's server closes a dead process's handles as it notices it gone.
    for (int tries = 0; tries < 500 && listing() != Names{"c.bin", "piece"}; ++tries) {
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    EXPECT_EQ(read_file("c.bin"), old);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

}  // namespace
