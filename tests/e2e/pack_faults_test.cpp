// piecepack when the system fails it: each call it makes on the way to the
// new container failing in turn, and interrupts at the moments that matter.
// The old container stays as it was and no temporary file is left, unless
// the new one is already in place.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackFaultsPosix : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    NEEDS_FAULT_INJECTION();
    write_file("piece", "new bytes");
  }
  void write_old() { write_file("c.bin", old); }
  // The calls (strace's -e trace=) a good pack over the old container makes,
  // one line each as strace shows it, less the pid in front.
  std::vector<std::string> calls_of_a_pack(const std::string& calls,
                                           const std::vector<std::string>& injections = {}) {
    write_old();
    std::vector<std::string> strace = {"-e", "trace=" + calls};
    strace.insert(strace.end(), injections.begin(), injections.end());
    EXPECT_EQ(run_pack({"c.bin", "piece"}, {}, traced(strace, path("trace.txt"))).status, 0);
    std::vector<std::string> lines = traced_calls(path("trace.txt"));
    std::remove(path("trace.txt").c_str());
    return lines;
  }
  // Which of a good pack's openat calls makes the unnamed file, for an
  // injection to refuse it; 0 where the file system makes none.
  int unnamed_open() {
    write_old();
    return unnamed_file_open({"c.bin", "piece"});
  }
  // How many times a good pack makes the call: the loader makes some of the
  // same calls first, so a pack's own are counted from the end.
  int calls_of(const std::string& name) {
    const std::vector<std::string> lines = calls_of_a_pack(name);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(name + "(", 0) == 0;
    }));
  }
  const std::string old = container_bytes({2}, "ok");
  const std::string packed = container_bytes({9}, "new bytes");
};

TEST_F(PiecePackFaultsPosix, EachFailingCallLeavesTheOldContainer) {
  // The temporary file's close comes before the directory's; the read back
  // is the last pread.
  const std::string temporary_close = std::to_string(calls_of("close") - 1);
  const std::string read_back = std::to_string(calls_of("pread64"));
  const struct {
    std::string label;
    std::vector<std::string> strace;
    std::string err;
  } cases[] = {
      {"a piece that cannot be opened",
       {"-P", path("piece"), "-e", "trace=openat", "-e", "inject=openat:error=EACCES"},
       "piecepack: '" + path("piece") + "': cannot open piece: Permission denied\n"},
      {"a piece that cannot be read",
       {"-P", path("piece"), "-e", "trace=read", "-e", "inject=read:error=EIO"},
       "piecepack: '" + path("piece") + "': cannot read piece: Input/output error\n"},
      // Shorter than its size says (a file in /sys): no endless reading.
      {"a piece that reads as less than its size",
       {"-P", path("piece"), "-e", "trace=read", "-e", "inject=read:retval=0"},
       "piecepack: '" + path("piece") + "': changed while it was read (its size says 9 bytes)\n"},
      {"a write that fails",
       {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=1"},
       "piecepack: 'c.bin': write failed: No space left on device\n"},
      {"the sync of the new container",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"},
       "piecepack: 'c.bin': cannot put the new container in place: Input/output error\n"},
      {"its naming",
       {"-e", "trace=linkat", "-e", "inject=linkat:error=EMLINK"},
       "piecepack: 'c.bin': cannot put the new container in place: Too many links\n"},
      {"its close",
       {"-e", "trace=close", "-e", "inject=close:error=EIO:when=" + temporary_close},
       "piecepack: 'c.bin': cannot put the new container in place: Input/output error\n"},
      {"the rename",
       {"-e", "trace=rename,renameat,renameat2", "-e",
        "inject=rename,renameat,renameat2:error=EXDEV"},
       "piecepack: 'c.bin': cannot put the new container in place: Invalid cross-device link\n"},
      {"a read back that differs",
       {"-e", "trace=pread64", "-e", "inject=pread64:retval=0:when=" + read_back},
       "piecepack: 'c.bin': the file system did not keep what was written: it is left as it is\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_old();
    // The piece by its full name, as strace -P matches a path.
    const RunResult result = run_pack({"c.bin", path("piece")}, {}, traced(c.strace));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file("c.bin"), old);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// Once the rename is done the new container is in place: a directory that
// cannot be synced is told, unless the file system cannot sync one at all.
TEST_F(PiecePackFaultsPosix, ADirectoryThatCannotBeSyncedIsTold) {
  write_old();
  RunResult result = run_pack({"c.bin", "piece"}, {},
                              traced({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'c.bin': the new container is in place, but may not survive a crash: its "
            "directory cannot be synced: Input/output error\n");
  EXPECT_EQ(read_file("c.bin"), packed);

  write_old();
  result = run_pack({"c.bin", "piece"}, {},
                    traced({"-e", "trace=fsync", "-e", "inject=fsync:error=EINVAL:when=2"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("c.bin"), packed);

  // A directory that cannot be opened to be synced for another reason than
  // its mode (an I/O error) is no warning's case: the rename is as unsure.
  // (The second open of "." is the sync's; the first makes the new file.)
  write_old();
  result = run_pack({"c.bin", "piece"}, {},
                    traced({"-P", ".", "-e", "trace=openat", "-e",
                            "inject=openat:error=EIO:when=2"}));
  EXPECT_EQ(result.status, 2);
  // strace says first how it took "." (a line of its own, not the tool's).
  const std::size_t own = result.err.find("piecepack:");
  const std::string err = own == std::string::npos ? result.err : result.err.substr(own);
  EXPECT_EQ(err,
            "piecepack: 'c.bin': the new container is in place, but may not survive a crash: its "
            "directory cannot be synced: Input/output error\n");
  EXPECT_EQ(read_file("c.bin"), packed);
}

// The new container reaches the disk before it replaces the old one.
TEST_F(PiecePackFaultsPosix, TheNewContainerIsSyncedBeforeItsRename) {
  std::vector<std::string> calls = calls_of_a_pack("fsync,rename,renameat,renameat2");
  for (std::string& call : calls) call.resize(std::min(call.size(), call.find('(')));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "fsync");
  EXPECT_EQ(calls[1].rfind("rename", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2], "fsync");  // the directory
}

// Where the system makes no unnamed file, a named one beside the container
// does, and says whose it is.
TEST_F(PiecePackFaultsPosix, WithoutAnUnnamedFileANamedOneServes) {
  const int unnamed = unnamed_open();
  ASSERT_GT(unnamed, 0) << "no O_TMPFILE open: this file system makes no unnamed file";

  // The trace shows the named file made (never taken over) and renamed:
  // unlike a look at the directory, it cannot miss a short-lived name.
  const std::vector<std::string> lines =
      calls_of_a_pack("openat,rename,renameat,renameat2",
                      {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed)});
  std::string named;
  bool refused = false;
  bool renamed = false;
  for (const std::string& line : lines) {
    if (line.find("O_TMPFILE") != std::string::npos)
      refused = line.find("EOPNOTSUPP") != std::string::npos;
    const std::size_t at = line.find("\".c.bin.piecepack-");
    if (named.empty() && at != std::string::npos &&
        line.find("O_CREAT|O_EXCL") != std::string::npos)
      named = line.substr(at + 1, line.find('"', at + 1) - at - 1);
    if (!named.empty() && line.rfind("rename", 0) == 0 &&
        line.find("\"" + named + "\", \"c.bin\"") != std::string::npos)
      renamed = true;
  }
  EXPECT_TRUE(refused) << "the unnamed file was not refused";
  EXPECT_EQ(named.size(), std::string(".c.bin.piecepack-XXXXXX").size()) << named;
  EXPECT_TRUE(renamed) << "no rename of " << named << " to c.bin";
  EXPECT_EQ(read_file("c.bin"), packed);
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

// An interrupt once the temporary file has a name removes it; the old
// container stays. strace sends the signal as the call is made: as the
// unnamed file is given its name (while interrupts are held), and as a
// named one, made where no unnamed file can be, is synced. Every signal that
// ends a process by default and that a user or the system sends does so,
// and then ends the process as that signal would (core dumps are off, so
// that QUIT and XCPU leave nothing either).
TEST_F(PiecePackFaultsPosix, AnInterruptLeavesNoTemporaryFile) {
  const int unnamed = unnamed_open();
  ASSERT_GT(unnamed, 0) << "no O_TMPFILE open: this file system makes no unnamed file";
  const std::vector<std::string> named_file = {
      "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed)};
  const struct {
    const char* call;
    const char* signal_name;
    int signal_number;
    std::vector<std::string> more;
  } cases[] = {
      {"linkat", "SIGHUP", SIGHUP, {}},
      {"linkat", "SIGINT", SIGINT, {}},
      {"linkat", "SIGTERM", SIGTERM, {}},
      {"fsync", "SIGHUP", SIGHUP, named_file},
      {"fsync", "SIGINT", SIGINT, named_file},
      {"fsync", "SIGQUIT", SIGQUIT, named_file},
      {"fsync", "SIGTERM", SIGTERM, named_file},
      {"fsync", "SIGUSR1", SIGUSR1, named_file},
      {"fsync", "SIGUSR2", SIGUSR2, named_file},
      {"fsync", "SIGALRM", SIGALRM, named_file},
      {"fsync", "SIGVTALRM", SIGVTALRM, named_file},
      {"fsync", "SIGPROF", SIGPROF, named_file},
      {"fsync", "SIGXCPU", SIGXCPU, named_file},
      {"fsync", "SIGPWR", SIGPWR, named_file},
      {"fsync", "SIGIO", SIGIO, named_file},
      {"fsync", "SIGSTKFLT", SIGSTKFLT, named_file},
      // strace counts real-time signals from the kernel's first (32); the C
      // library keeps two of them for itself, so this is its SIGRTMIN + 3.
      {"fsync", "SIGRT_5", SIGRTMIN + 3, named_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.signal_name);
    write_old();
    std::vector<std::string> strace = {
        "-e", std::string("trace=openat,") + c.call, "-e",
        std::string("inject=") + c.call + ":signal=" + c.signal_name + ":when=1"};
    strace.insert(strace.end(), c.more.begin(), c.more.end());
    RunSetup setup = traced(strace);
    setup.wrapper.insert(setup.wrapper.begin(),
                         {"/bin/sh", "-c", "ulimit -c 0; exec \"$@\"", "sh"});
    const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_EQ(read_file("c.bin"), old);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// A signal from the call that puts the new container in place (the rename
// over the old one, or the link or rename of a new one where none was) to
// the end of the commit (the directory's sync, the time looked at again)
// waits until the commit is done, is told with the container that is in
// place, and then ends the run as that signal would; where that call
// failed, the old container is as it was. strace sends the signal as the
// call is made.
TEST_F(PiecePackFaultsPosix, ASignalAsTheContainerGoesInPlaceIsToldWithIt) {
  const std::string in_place = "piecepack: 'c.bin': interrupted: the new container is in place\n";
  const std::string renames = "rename,renameat,renameat2";
  const struct {
    std::string label;
    bool old_there;
    std::string injection;
    int signal_number;
    std::string err;
  } cases[] = {
      {"directory sync, SIGTERM", true, "fsync:signal=SIGTERM:when=2", SIGTERM, in_place},
      {"directory sync, SIGINT", true, "fsync:signal=SIGINT:when=2", SIGINT, in_place},
      {"directory sync, SIGHUP", true, "fsync:signal=SIGHUP:when=2", SIGHUP, in_place},
      {"directory sync of a new one", false, "fsync:signal=SIGTERM:when=2", SIGTERM, in_place},
      {"rename over the old one", true, renames + ":signal=SIGTERM:when=1", SIGTERM, in_place},
      {"link of a new one", false, "linkat,renameat2:signal=SIGTERM:when=1", SIGTERM, in_place},
      {"a rename that fails", true, renames + ":error=EIO:signal=SIGTERM:when=1", SIGTERM,
       "piecepack: 'c.bin': cannot put the new container in place: Input/output error\n"
       "piecepack: 'c.bin': interrupted: the old container is as it was\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(path("c.bin").c_str());
    if (c.old_there) write_old();
    const RunResult result =
        run_pack({"c.bin", "piece"}, {},
                 traced({"-e", "trace=fsync,linkat," + renames, "-e", "inject=" + c.injection}));
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file("c.bin"), c.err == in_place ? packed : old);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// A signal the caller ignored (nohup, trap '' HUP) stays ignored: the pack
// runs to its end.
TEST_F(PiecePackFaultsPosix, AnIgnoredSignalStaysIgnored) {
  write_old();
  RunSetup setup =
      traced({"-e", "trace=linkat,fsync", "-e", "inject=linkat,fsync:signal=SIGHUP:when=1"});
  setup.wrapper.insert(setup.wrapper.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
  const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("c.bin"), packed);
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

}  // namespace
