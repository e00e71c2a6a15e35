// How piecelist reads a container: of a regular file the header alone, the
// data region's length taken from the file's size; a named pipe, and a file
// whose bytes say otherwise than its size (a file in /proc), read through to
// the end, so that a read error there is told as the split would tell it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"

namespace {

class PieceListReading : public ToolRun {
 protected:
  // Lists the named pipe q.bin while a producer writes `bytes` into it in
  // one write: at most PIPE_BUF bytes, so that the listing's first read
  // takes them all, wherever the two meet.
  RunResult list_through_pipe(const std::string& bytes, const RunSetup& setup = {}) {
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(PIPE_BUF));
    const std::string fifo = path("q.bin");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t producer = fork();
    if (producer == 0) {
      const int fd = open(fifo.c_str(), O_WRONLY);
      _exit(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
                ? 0
                : 1);
    }
    const RunResult result = run_list({"q.bin"}, {}, setup);
    // A listing that never opened the pipe leaves the producer waiting in its open.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int status = 0;
    EXPECT_EQ(waitpid(producer, &status, 0), producer);
    EXPECT_EQ(status, 0) << "the producer could not write the container";
    if (reader >= 0) close(reader);
    return result;
  }
};

// Its cases for the POSIX targets alone: strace's fault injection, /proc.
class PieceListReadingPosix : public PieceListReading {};

// Pieces q_01.bin of 3 bytes and q_02.bin of 2000, then 5 bytes more.
const std::string whole_in_pipe = container_bytes({3, 2000}, "abc" + pattern(2000, 1) + "after");
const std::string whole_listing = columns + listing_row(1, 6, 3, "q_01.bin") +
                                  listing_row(2, 9, 2000, "q_02.bin") +
                                  "2 pieces, 2003 bytes, 5 bytes after the last piece";
// The same with 4000 bytes for q_02.bin, of which 1000 are there.
const std::string cut_in_pipe = container_bytes({3, 4000}, "abc" + pattern(1000, 1));
const std::string cut_listing =
    columns + listing_row(1, 6, 3, "q_01.bin") +
    listing_row(2, 9, 1000, "q_02.bin", "the container ends inside it: 3000 of 4000 bytes missing");

// Nothing but the bytes tells a pipe's length: it is read to its end.
TEST_F(PieceListReading, ANamedPipeIsReadThrough) {
  RunResult result = list_through_pipe(whole_in_pipe);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, whole_listing + "\n");
  std::filesystem::remove(path("q.bin"));
  result = list_through_pipe(cut_in_pipe);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecelist: 'q.bin': damaged container: piece 2 is cut short, 3000 of 4000 bytes "
            "missing\n");
  EXPECT_EQ(result.out, cut_listing);
}

// What is read through can fail to read: inside a piece as the split tells
// it, after the last piece on the summary line.
TEST_F(PieceListReadingPosix, AReadErrorInAPipeIsTold) {
  NEEDS_FAULT_INJECTION();
  const RunSetup failing = traced(
      {"-P", path("q.bin"), "-e", "trace=read", "-e", "inject=read:error=EIO:when=2+"});
  RunResult result = list_through_pipe(whole_in_pipe, failing);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, whole_listing + " (then a read error)\n");
  std::filesystem::remove(path("q.bin"));
  result = list_through_pipe(cut_in_pipe, failing);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecelist: 'q.bin': read error in piece 2: Input/output error\n");
  EXPECT_EQ(result.out, cut_listing);
}

// A regular file's size is taken where its last byte, by the size, is the
// last there is; where a read at the end finds none there, or more, the
// file is read through. Reads past the first fail, so that a listing that
// reads the data region tells it.
TEST_F(PieceListReadingPosix, AFileWhoseEndSaysOtherwiseThanItsSizeIsReadThrough) {
  NEEDS_FAULT_INJECTION();
  // The header and the first 65514 bytes of data come with the first read.
  write_file("f.bin", container_bytes(std::vector<std::uint16_t>(10, 32767), pattern(327670, 3)));
  const RunResult plain = run_list({"f.bin"});
  ASSERT_EQ(plain.status, 0);
  const struct {
    std::string label;
    std::string end_read;  // what a read at the end gets
    bool read_through;
  } cases[] = {
      {"the last byte and nothing after it", "", false},
      {"nothing at the last byte", "inject=pread64:retval=0", true},
      {"a byte after the last", "inject=pread64:retval=2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> strace = {"-P", path("f.bin"), "-e", "trace=read,pread64",
                                       "-e", "inject=read:error=EIO:when=2+"};
    if (!c.end_read.empty()) strace.insert(strace.end(), {"-e", c.end_read});
    const RunResult result = run_list({"f.bin"}, {}, traced(strace));
    if (c.read_through) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "piecelist: 'f.bin': read error in piece 2: Input/output error\n");
      EXPECT_EQ(result.out,
                columns + listing_row(1, 22, 32767, "f_01.bin") +
                    listing_row(2, 32789, 32747, "f_02.bin",
                                "the container ends inside it: 20 of 32767 bytes missing"));
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, plain.out);
    }
  }
}

// A file in /proc tells a size of 0 whatever it holds. Its own command line
// is a container here: a first argument of "\x01" gives a count of 1, the
// container's path a size of 11875 ("c."), and the path's rest and 5938
// further arguments of "x" (ignored, with a warning) 11880 bytes of data.
TEST_F(PieceListReadingPosix, AFileInProcIsReadThrough) {
  if (!target().launcher.empty())
    GTEST_SKIP() << "an emulator gives the program its path for its first argument";
  std::filesystem::create_symlink("/proc/self/cmdline", path("c.bin"));
  const std::vector<std::string> args = [] {
    std::vector<std::string> words = {"c.bin"};
    words.insert(words.end(), 5938, "x");
    return words;
  }();
  RunSetup named;
  named.wrapper = {"/bin/bash", "-c", "exec -a $'\\x01' \"$0\" \"$@\""};
  const RunResult listed = run_list(args, {}, named);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, columns + listing_row(1, 4, 11875, "c_01.bin") +
                            "1 piece, 11875 bytes, 5 bytes after the last piece\n");
  const RunResult split = run(args, {}, named);
  EXPECT_EQ(split.status, listed.status);
  // The same warning, each naming its own tool (and its manual).
  std::string err = listed.err;
  for (std::size_t at = err.find("piecelist"); at != std::string::npos; at = err.find("piecelist"))
    err.replace(at, 9, "piecesplit");
  EXPECT_EQ(split.err, err);
  EXPECT_EQ(read_file("c_01.bin").size(), 11875u);
}

}  // namespace
