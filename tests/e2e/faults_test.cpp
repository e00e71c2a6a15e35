// Faults while the run writes: a failed write, close or time setting, a
// file-size limit, a standard error nobody reads, a container that fails to
// read. Each is told on one line and ends with status 2; every other piece
// is complete, and a piece that is not does not carry the container's time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr std::time_t container_time = 1'200'000'000;  // 2008-01-10 21:20:00 UTC

class PieceSplitFaults : public ToolRun {
 protected:
  void write_container(const std::vector<std::uint16_t>& sizes, const std::string& data) {
    write_file("f.bin", container_bytes(sizes, data));
    const timespec times[2] = {{container_time, 0}, {container_time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("f.bin").c_str(), times, 0), 0);
  }
  bool carries_container_time(const std::string& name) const {
    struct stat status {};
    return stat(path(name).c_str(), &status) == 0 && modified_time(status).tv_sec == container_time;
  }
};

// The cases of PieceSplitFaults that can run only on POSIX (tests/CMakeLists.txt).
class PieceSplitFaultsPosix : public PieceSplitFaults {};

// A file-size limit stops a write part-way: the write fails with EFBIG and
// is reported instead of the process dying of SIGXFSZ. A piece file of its
// own name is removed, so that it cannot pass for a whole piece; one reached
// through a link stays, holding the bytes written alone (never new bytes
// followed by old), and neither a removed nor a kept piece carries the
// container's time.
TEST_F(PieceSplitFaultsPosix, AFileSizeLimitIsReportedAndTheRunGoesOn) {
  if (target().windows) GTEST_SKIP() << "a Unix file-size limit is not a Windows condition";
  write_container({2000, 1500, 10}, pattern(2000, 1) + pattern(1500, 2) + "0123456789");
  // Old pieces longer than the whole new one, and longer than what fits but
  // shorter than the whole: both must end where the new bytes end.
  write_file("f_01.bin", std::string(3000, 'O'));
  write_file("target", std::string(1200, 'O'));
  std::filesystem::create_symlink("target", path("f_02.bin"));
  RunSetup limited;
  limited.file_size_limit = 1024;
  const RunResult result = run({"f.bin"}, {}, limited);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'f_01.bin': write failed: File too large: the piece is removed\n"
            "piecesplit: 'f_02.bin': write failed: File too large: it is a link: the link and the "
            "file it leads to stay, with the bytes written\n");
  EXPECT_FALSE(exists("f_01.bin"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("f_02.bin")));
  EXPECT_EQ(read_file("target"), pattern(1024, 2));
  EXPECT_EQ(read_file("f_03.bin"), "0123456789");
  EXPECT_FALSE(carries_container_time("target"));
  EXPECT_TRUE(carries_container_time("f_03.bin"));
}

// Messages are best effort, pieces are not: a closed standard error must
// not end the run at its first message.
TEST_F(PieceSplitFaults, AStandardErrorNobodyReadsDoesNotStopTheRun) {
  write_container({1, 1, 1}, "123");
  std::filesystem::create_directory(path("f_01.bin"));
  RunSetup unread;
  unread.stderr_unread = true;
  const RunResult result = run({"f.bin"}, {}, unread);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file("f_02.bin"), "2");
  EXPECT_EQ(read_file("f_03.bin"), "3");
}

TEST_F(PieceSplitFaultsPosix, ATimeThatCannotBeSetIsReported) {
  NEEDS_FAULT_INJECTION();
  write_container({1, 1, 1}, "123");
  const RunResult result =
      run({"f.bin"}, {},
          traced({"-e", "trace=utimensat", "-e", "inject=utimensat:error=EPERM:when=2"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: 'f_02.bin': cannot set time: Operation not permitted\n");
  EXPECT_TRUE(carries_container_time("f_01.bin"));
  EXPECT_TRUE(carries_container_time("f_03.bin"));
  EXPECT_EQ(read_file("f_02.bin"), "2");
}

// A container whose time cannot be read (a FUSE file system that fails to
// give it, say): the pieces are written all the same, keeping the time they
// are written at, and that is told. (Of the looks through the open
// container, strace -P sees, the second is the time's.)
TEST_F(PieceSplitFaultsPosix, AContainerTimeThatCannotBeReadIsReported) {
  NEEDS_FAULT_INJECTION();
  write_container({1, 1}, "12");
  const RunResult result =
      run({"f.bin"}, {},
          traced({"-P", path("f.bin"), "-e", "trace=newfstatat,statx", "-e",
                  "inject=newfstatat,statx:error=EIO:when=2"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'f.bin': cannot read its time: Input/output error: the pieces keep the "
            "time they are written at\n");
  EXPECT_EQ(read_file("f_01.bin"), "1");
  EXPECT_EQ(read_file("f_02.bin"), "2");
  EXPECT_FALSE(carries_container_time("f_01.bin"));
}

// A file system that answers a change of the last-write time alone with
// success and keeps nothing (exFAT and FAT through FUSE), made here by
// strace skipping the call: found out at the first piece, and then both
// times are set; where nothing is kept at all, it is told.
TEST_F(PieceSplitFaultsPosix, ATimeTheFileSystemDidNotKeepIsSetAgainOrTold) {
  NEEDS_FAULT_INJECTION();
  write_container({1, 1, 1}, "123");
  RunResult result = run(
      {"f.bin"}, {}, traced({"-e", "trace=utimensat", "-e", "inject=utimensat:retval=0:when=1"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  for (const char* piece : {"f_01.bin", "f_02.bin", "f_03.bin"}) {
    EXPECT_TRUE(carries_container_time(piece)) << piece;
  }
  write_file("a", "a");
  const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("a").c_str(), old_times, 0), 0);
  RunResult packed =
      run_pack({"c.bin", "f_01.bin", "a"}, {},
               traced({"-e", "trace=utimensat", "-e", "inject=utimensat:retval=0:when=1"}));
  EXPECT_EQ(packed.status, 0);
  EXPECT_TRUE(carries_container_time("c.bin"));  // f_01.bin's, the later of the two

  for (const char* piece : {"f_01.bin", "f_02.bin", "f_03.bin", "c.bin"})
    std::remove(path(piece).c_str());
  result = run({"f.bin"}, {}, traced({"-e", "trace=utimensat", "-e", "inject=utimensat:retval=0"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'f_01.bin': cannot set time: Operation not supported\n"
            "piecesplit: 'f_02.bin': cannot set time: Operation not supported\n"
            "piecesplit: 'f_03.bin': cannot set time: Operation not supported\n");
  // A time the file system keeps not at all does not keep the container out
  // of place: it is there, and the status and the line say so.
  packed = run_pack({"c.bin", "a"}, {},
                    traced({"-e", "trace=utimensat", "-e", "inject=utimensat:retval=0"}));
  EXPECT_EQ(packed.status, 2);
  EXPECT_EQ(packed.err,
            "piecepack: 'c.bin': cannot set time: Operation not supported: the new container is in "
            "place\n");
  EXPECT_EQ(read_file("c.bin"), container_bytes({1}, "a"));
}

// A close can report a write that failed late (on a network file system,
// say). Which close is the piece's is found in a first, traced run.
TEST_F(PieceSplitFaultsPosix, AFailedCloseIsReported) {
  NEEDS_FAULT_INJECTION();
  write_container({1, 1, 1}, "123");
  ASSERT_EQ(run({"f.bin"}, {}, traced({"-e", "trace=openat,close"}, path("trace.txt"))).status, 0);
  std::string piece_fd;
  int closes = 0;
  int piece_close = 0;
  for (const std::string& line : traced_calls(path("trace.txt"))) {
    if (line.find("\"f_02.bin\"") != std::string::npos) {
      piece_fd = line.substr(line.rfind('=') + 2);
    } else if (line.rfind("close(", 0) == 0) {
      ++closes;
      if (!piece_fd.empty() && line.rfind("close(" + piece_fd + ")", 0) == 0) piece_close = closes;
    }
    if (piece_close != 0) break;
  }
  ASSERT_GT(piece_close, 0) << "no close of f_02.bin in the trace";
  for (const char* name : {"trace.txt", "f_01.bin", "f_02.bin", "f_03.bin"}) {
    std::remove(path(name).c_str());
  }

  const RunResult result =
      run({"f.bin"}, {},
          traced({"-e", "trace=close", "-e",
                  "inject=close:error=EIO:when=" + std::to_string(piece_close)}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'f_02.bin': write failed: Input/output error: the piece is removed\n");
  EXPECT_FALSE(exists("f_02.bin"));
  EXPECT_EQ(read_file("f_03.bin"), "3");
}

// An existing piece longer than the new one is cut to it; a cut that fails
// must not pass for a piece that holds its new bytes followed by old ones:
// it is removed.
TEST_F(PieceSplitFaultsPosix, AFailedCutIsReported) {
  NEEDS_FAULT_INJECTION();
  write_container({1, 1}, "12");
  write_file("f_01.bin", "old and longer");
  const RunResult result =
      run({"f.bin"}, {}, traced({"-e", "trace=/^ftruncate", "-e", "inject=/^ftruncate:error=EIO"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'f_01.bin': write failed: Input/output error: the piece is removed\n");
  EXPECT_EQ(read_file("f_02.bin"), "2");
  EXPECT_FALSE(exists("f_01.bin"));
}

// A container that fails to read part-way, inside a piece: piecesplit tells
// the piece and removes that piece's file (an old piece there must not pass
// for the new one) and says so; through a link it tells what stays. Its dry
// run reads a regular file's header alone and takes the pieces' bytes from
// the file's size, so it lists the container as whole, even where no byte
// past the header can be read: the split meets the error. (A container read
// through has its read error told by the listing too: PieceListReadingPosix.)
TEST_F(PieceSplitFaultsPosix, AReadErrorInsideTheDataIsMetByTheSplitAlone) {
  NEEDS_FAULT_INJECTION();
  // More than one 256 KiB block: the second read of the container fails,
  // 32753 bytes into piece 8.
  const std::string data = pattern(327670, 3);
  const std::string read_of_8 = data.substr(7 * 32767, 256 * 1024 - 22 - 7 * 32767);
  write_container(std::vector<std::uint16_t>(10, 32767), data);
  const auto failing_read = [this](const std::string& container) {
    return traced(
        {"-P", path(container), "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"});
  };
  const std::string told = "'f.bin': read error in piece 8: Input/output error";
  write_file("f_08.bin", "an old piece 8");
  RunResult result = run({"f.bin"}, {}, failing_read("f.bin"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: " + told + ": 'f_08.bin' is removed\n");
  EXPECT_EQ(read_file("f_07.bin"), data.substr(6 * 32767, 32767));
  EXPECT_FALSE(exists("f_08.bin"));
  EXPECT_FALSE(exists("f_09.bin"));

  write_file("target", "an old piece 8");
  std::filesystem::create_symlink("target", path("f_08.bin"));
  result = run({"f.bin"}, {}, failing_read("f.bin"));
  EXPECT_EQ(result.err, "piecesplit: " + told +
                            ": 'f_08.bin' is a link: the link and the file it leads to stay, "
                            "with the bytes read\n");
  EXPECT_EQ(read_file("target"), read_of_8);
  EXPECT_FALSE(carries_container_time("target"));

  for (const std::string& name : listing()) {
    if (name != "f.bin") std::filesystem::remove_all(path(name));
  }
  const RunResult whole = run_list({"f.bin"});
  EXPECT_EQ(whole.status, 0);
  result = run_list({"f.bin"}, {},
                    traced({"-P", path("f.bin"), "-e", "trace=read,pread64", "-e",
                            "inject=read:error=EIO:when=2+", "-e", "inject=pread64:error=EIO"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, whole.out);
}

// A piece whose write or read failed and that cannot be removed (another
// user, in a directory she may not write, the pieces there hers) says how
// much of the piece it holds.
TEST_F(PieceSplitFaultsPosix, AFailedPieceThatCannotBeRemovedSaysWhatItHolds) {
  NEEDS_FAULT_INJECTION();
  NEEDS(root_privileges());
  std::filesystem::create_directory(path("sub"));
  const auto writable = [this](const std::string& name) {
    write_file(name, "");
    ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
  };
  write_file("sub/c.bin", container_bytes({10000, 1}, pattern(10000, 4) + "z"));
  writable("sub/c_01.bin");
  RunSetup limited;
  limited.as_nobody = true;
  limited.file_size_limit = 4096;
  RunResult result = run({"sub/c.bin"}, {}, limited);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'sub/c_01.bin': write failed: File too large: it cannot be removed: "
            "Permission denied: it holds 4096 of 10000 bytes\n"
            "piecesplit: 'sub/c_02.bin': cannot create piece: Permission denied\n");
  EXPECT_EQ(read_file("sub/c_01.bin"), pattern(4096, 4));

  // The second read of the container fails, 32753 bytes into piece 8.
  const std::string data = pattern(327670, 3);
  write_file("sub/f.bin", container_bytes(std::vector<std::uint16_t>(10, 32767), data));
  for (int piece = 1; piece <= 8; ++piece) writable("sub/f_0" + std::to_string(piece) + ".bin");
  RunSetup failing_read =
      traced({"-P", path("sub/f.bin"), "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"});
  failing_read.as_nobody = true;
  result = run({"sub/f.bin"}, {}, failing_read);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'sub/f.bin': read error in piece 8: Input/output error: 'sub/f_08.bin' "
            "cannot be removed: Permission denied: it holds 32753 of 32767 bytes\n");
  EXPECT_EQ(read_file("sub/f_08.bin"), data.substr(7 * 32767, 32753));
}

// Memory refused at any point ends each tool with status 3 and its line,
// never with an abort; below the floor the dynamic loader itself gives up.
TEST_F(PieceSplitFaults, RefusedMemoryIsStatusThreeAtAnyLimit) {
  if (!target().launcher.empty()) GTEST_SKIP() << "a limit would bind the emulator, not the tool";
  NEEDS(installed_program("/usr/bin/prlimit", "util-linux"));
  std::ifstream exe(target().exe, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(exe)), {});
  if (image.find("__asan_init") != std::string::npos)
    GTEST_SKIP() << "a sanitizer build maps more than any limit here";
  write_container({3, 0, 5}, "abcdefgh");
  write_file("a", "piece");
  const struct {
    std::string exe;
    std::vector<std::string> args;
  } tools[] = {{target().exe, {"f.bin"}},
               {target().list_exe, {"f.bin"}},
               {target().pack_exe, {"out.bin", "a", "a"}}};
  for (long limit = 2'000'000; limit <= 12'000'000; limit += 131'072) {
    for (const auto& tool : tools) {
      RunSetup limited;
      limited.wrapper = {"/usr/bin/prlimit", "--as=" + std::to_string(limit)};
      const RunResult result = run_program(tool.exe, tool.args, {}, limited);
      // The dynamic loader gives up before the tool starts, in its own words.
      const bool loader =
          result.status == 127 &&
          (result.err.find("error while loading shared libraries") != std::string::npos ||
           result.err.find("cannot allocate TLS data structures") != std::string::npos);
      const bool refused = result.status == 3 && result.err == "Abnormal program termination\n";
      EXPECT_TRUE(result.status == 0 || refused || loader)
          << tool.exe << " at " << limit << " bytes: status " << result.status << ", signal "
          << result.signal << ", " << result.err;
      std::remove(path("out.bin").c_str());
    }
  }
}

// /proc/self/mem opens, but reading its first bytes fails: the container
// cannot be read after it was opened.
TEST_F(PieceSplitFaults, AContainerThatFailsToReadIsReported) {
  NEEDS(need(access("/proc/self/mem", R_OK) == 0, "/proc/self/mem"));
  std::filesystem::create_symlink("/proc/self/mem", path("mem.bin"));
  const RunResult result = run({"mem.bin"});
  EXPECT_EQ(result.status, 2);
  if (target().windows) {
    // Wine gives the C runtime its own error for this read.
    EXPECT_EQ(result.err.rfind("piecesplit: 'mem.bin': read error: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  } else {
    EXPECT_EQ(result.err, "piecesplit: 'mem.bin': read error: Input/output error\n");
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"mem.bin"}));
}

}  // namespace
