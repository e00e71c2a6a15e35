// piecepack: both forms, the round trip with piecesplit, the time rule,
// each refusal, and a failed or interrupted pack leaving the old container.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

class PiecePack : public ToolRun {
 protected:
  void set_modified(const std::string& name, std::time_t seconds) const {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0) << name;
  }
  timespec modified(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(stat(path(name).c_str(), &status), 0) << name;
    return modified_time(status);
  }
  // No temporary file is left: every entry is one the test expects.
  void expect_only(const Names& names) const { EXPECT_EQ(listing(), names); }
};

TEST_F(PiecePack, PacksTheNamedFilesInTheOrderGiven) {
  write_file("b.txt", "bee");
  write_file("a.txt", "a");
  write_file("e.txt", "");
  set_modified("b.txt", 1'300'000'000);
  set_modified("a.txt", 1'400'000'002);  // the latest: the container's time
  set_modified("e.txt", 1'200'000'000);
  const RunResult result = run_pack({"out.bin", "b.txt", "e.txt", "a.txt", "b.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(read_file("out.bin"), container_bytes({3, 0, 1, 3},
                                                  "bee"
                                                  "a"
                                                  "bee"));
  EXPECT_EQ(modified("out.bin").tv_sec, 1'400'000'002);
  expect_only({"a.txt", "b.txt", "e.txt", "out.bin"});
}

// piecesplit X && piecepack X gives X back byte for byte (less bytes after
// its last piece), with its time at two-second precision; packing again
// changes nothing. Containers of many shapes, generated.
struct PieceTable {
  std::string label;
  std::vector<std::uint16_t> sizes;
};

std::vector<PieceTable> piece_tables() {
  // Over 1 MiB: the write buffer is flushed and used again, twice; and a
  // largest piece that comes when the buffer has exactly its size left
  // (a piece is read with a byte to spare).
  std::vector<std::uint16_t> to_the_edge(31, 32767);
  to_the_edge.insert(to_the_edge.end(), {32, 32767, 1});
  std::vector<PieceTable> tables = {{"one_empty_piece", {0}},
                                    {"one_byte", {1}},
                                    {"largest_empty_small", {32767, 0, 5}},
                                    {"seventy_largest", std::vector<std::uint16_t>(70, 32767)},
                                    {"to_the_buffer_edge", to_the_edge}};
  std::mt19937 random(11);
  for (int n = 0; n < 6; ++n) {
    std::vector<std::uint16_t> sizes(1 + random() % 120);
    std::generate(sizes.begin(), sizes.end(), [&] {
      return static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : random() % 3000);
    });
    tables.push_back({"generated_" + std::to_string(n), sizes});
  }
  return tables;
}

class PiecePackRoundTrip : public ToolCase<PieceTable, PiecePack> {};

TEST_P(PiecePackRoundTrip, GivesBackTheContainerThatWasSplit) {
  const PieceTable& table = GetParam();
  const std::vector<std::uint16_t>& sizes = table.sizes;
  const std::size_t total = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
  const std::string bytes =
      container_bytes(sizes, pattern(total, static_cast<unsigned char>(total)));
  write_file("x.bin", bytes + "trailing");
  set_modified("x.bin", 1'500'000'001);
  ASSERT_EQ(run({"x.bin"}).status, 0);
  std::filesystem::remove(path("x.bin"));

  RunResult result = run_pack({"x.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("x.bin"), bytes);
  EXPECT_EQ(modified("x.bin").tv_sec, 1'500'000'000);
  EXPECT_EQ(modified("x.bin").tv_nsec, 0);

  result = run_pack({"x.bin"});  // over the container it made: nothing changes
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("x.bin"), bytes);
  EXPECT_EQ(modified("x.bin").tv_sec, 1'500'000'000);
  EXPECT_EQ(listing().size(), sizes.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(, PiecePackRoundTrip, ::testing::ValuesIn(piece_tables()),
                         case_name<PieceTable>);

// Own pieces run from 1 without a gap: a piece file after a missing number
// refuses the pack (more cases in pack_gaps_test.cpp).
TEST_F(PiecePack, OwnPiecesRunUpToTheFirstMissingNumber) {
  write_file("p_01.bin", "one");
  write_file("p_02.bin", "two");
  write_file("p_04.bin", "four");
  write_file("p_1.bin", "not a piece name");
  RunResult result = run_pack({"p.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'p.bin': 'p_03.bin' is missing, but 'p_04.bin' after it is there\n");
  EXPECT_FALSE(exists("p.bin"));

  std::remove(path("p_04.bin").c_str());
  result = run_pack({"p.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("p.bin"), container_bytes({3, 3}, "onetwo"));
}

TEST_F(PiecePack, RefusesBeforeWritingAnything) {
  const std::string old = container_bytes({2}, "ok");
  const struct {
    std::string label;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a piece over 32767 bytes",
       {"c.bin", "small", "big"},
       "piecepack: 'big': holds 32768 bytes, more than a piece can (32767)\n"},
      {"a piece that is not there",
       {"c.bin", "small", "nothing"},
       "piecepack: 'nothing': cannot open piece: " +
           reason_text("No such file or directory", win32_file_not_found) + "\n"},
      {"a piece that is a directory",
       {"c.bin", "folder"},
       "piecepack: 'folder': not a regular file\n"},
      {"no own piece", {"c.bin"}, "piecepack: 'c.bin': 'c_01.bin' does not exist\n"},
      {"the container named as its own piece",
       {"c.bin", "small", "c.bin"},
       "piecepack: 'c.bin': is the container itself\n"},
      {"the container through a link",
       {"c.bin", "link"},
       "piecepack: 'link': is the container itself\n"},
      {"a device as a piece",
       {"c.bin", "small", target().windows ? "NUL" : "/dev/null"},
       std::string("piecepack: '") + (target().windows ? "NUL" : "/dev/null") +
           "': not a regular file\n"},
      {"a file whose size says nothing of its bytes",
       {"c.bin", "proc"},
       "piecepack: 'proc': changed while it was read (its size says 0 bytes)\n"},
  };
  write_file("small", "s");
  write_file("big", std::string(32768, 'B'));
  std::filesystem::create_directory(path("folder"));
  write_file("c.bin", old);
  std::filesystem::create_hard_link(path("c.bin"), path("link"));
  std::filesystem::create_symlink("/proc/version", path("proc"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("c.bin", old);
    set_modified("c.bin", 1'000'000'000);
    const RunResult result = run_pack(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file("c.bin"), old);
    EXPECT_EQ(modified("c.bin").tv_sec, 1'000'000'000);
    expect_only({"big", "c.bin", "folder/", "link", "proc", "small"});
  }
}

// A container whose directory is not there, or whose file system is full:
// told, and the old container (if any) is as it was.
TEST_F(PiecePack, AMissingDirectoryIsTold) {
  write_file("piece", pattern(30000, 1));
  const RunResult result = run_pack({"nodir/c.bin", "piece"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'nodir/c.bin': cannot create a temporary file beside it: " +
                            reason_text("No such file or directory", win32_path_not_found) + "\n");
  expect_only({"piece"});
}

// The full disk is a small tmpfs, mounted as root.
TEST_F(PiecePack, AFullDiskIsTold) {
  NEEDS(root_privileges());
  write_file("piece", pattern(30000, 1));
  const SmallDisk full(path("full"));
  NEEDS(need(full.mounted, "a tmpfs mount"));
  const std::string old = container_bytes({2}, "ok");
  write_file("full/c.bin", old);
  const RunResult result = run_pack({"full/c.bin", "piece"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'full/c.bin': write failed: " +
                            reason_text("No space left on device", win32_disk_full) + "\n");
  EXPECT_EQ(read_file("full/c.bin"), old);
  EXPECT_EQ(listing("full"), (Names{"c.bin"}));
}

// An own piece that is the container itself (through a link at its name) is
// refused as piecesplit refuses to write it.
TEST_F(PiecePack, OwnPiecesAreCheckedAsNamedOnesAre) {
  const std::string old = container_bytes({1}, "o");
  write_file("c.bin", old);
  write_file("c_01.bin", "1");
  std::filesystem::create_symlink("c.bin", path("c_02.bin"));
  const RunResult result = run_pack({"c.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'c_02.bin': is the container itself\n");
  EXPECT_EQ(read_file("c.bin"), old);
  expect_only({"c.bin", "c_01.bin", "c_02.bin"});
}

// The cases of PiecePack that can run only on POSIX (tests/CMakeLists.txt).
class PiecePackPosix : public PiecePack {};

// An own piece's name in a message is escaped.
TEST_F(PiecePackPosix, AnOwnPieceNameIsEscaped) {
  if (target().windows) GTEST_SKIP() << "no control characters in a Windows name";
  const RunResult result = run_pack({"t\tc.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 't\\tc.bin': 't\\tc_01.bin' does not exist\n");
}

// One first piece and a dangling link where the second would be: the first
// count (two names) is wrong, the second pass finds the one piece.
TEST_F(PiecePackPosix, OwnPiecesAreCountedAgainWhenTheFirstCountWasWrong) {
  if (target().windows) GTEST_SKIP() << "Wine follows a dangling link as no file at all";
  write_file("p_01.bin", "one");
  std::filesystem::create_symlink("nowhere", path("p_02.bin"));
  const RunResult result = run_pack({"p.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("p.bin"), container_bytes({3}, "one"));
}

// A container without pieces packs back as itself.
TEST_F(PiecePack, AnEmptyContainerPacksBack) {
  write_file("z.bin", le16(0));
  set_modified("z.bin", 1'000'000'000);
  ASSERT_EQ(run({"z.bin"}).status, 0);
  RunResult result = run_pack({"z.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("z.bin"), le16(0));
  expect_only({"z.bin"});

  write_file("a", "a");  // and an empty container is replaced as any other
  result = run_pack({"z.bin", "a"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("z.bin"), container_bytes({1}, "a"));
}

// piecepack replaces only a container: `piecepack notes.txt a.txt` (the
// output name forgotten) must not destroy notes.txt.
TEST_F(PiecePack, NeverReplacesAFileThatIsNoContainer) {
  const struct {
    std::string bytes;
    std::string why;
  } cases[] = {
      {"", "its header is cut short"},
      {"Dear diary, today", "its header is cut short"},
      {le16(0xFFFF), "its piece count is 65535, above 32767"},  // in piecesplit's words
      {container_bytes({1, 0x8001}, "ab"), "piece 2 has size 32769, above 32767"},
      {container_bytes({5, 5}, "only six"), "its data region is 2 bytes short"},
      {container_bytes({5, 5}, "only nine"), "its data region is 1 byte short"},
      {container_bytes({2}, "ok!"), "it holds 1 byte after its last piece"},
      // A video, an icon, a disk image: two zero bytes and then anything.
      {le16(0) + std::string("\0\0\0\x18"
                             "ftypmp42",
                             12),
       "it holds 12 bytes after its last piece"},
  };
  write_file("a.txt", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_file("notes.txt", c.bytes);
    const RunResult result = run_pack({"notes.txt", "a.txt"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "piecepack: 'notes.txt': not a container (" + c.why + "): it is left as it is\n");
    EXPECT_EQ(read_file("notes.txt"), c.bytes);
    expect_only({"a.txt", "notes.txt"});
  }
  std::filesystem::create_directory(path("dir.bin"));
  const RunResult result = run_pack({"dir.bin", "a.txt"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'dir.bin': is a directory, not a container\n");
}

// What is no file, or cannot be read to be checked, is not replaced either:
// a pipe or a device at the container's path (which would hang the check),
// a socket as a piece, a container another user cannot read.
TEST_F(PiecePackPosix, NeverReplacesWhatItCannotCheck) {
  if (target().windows) GTEST_SKIP() << "Unix pipes, devices, sockets and users";
  NEEDS(root_privileges());  // the last case reads as another user
  write_file("a.txt", "a");
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", path("zero.bin"));
  struct Socket {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ~Socket() {
      if (fd >= 0) close(fd);
    }
  } sock;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("sock");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string old = container_bytes({1}, "o");
  write_file("mine.bin", old);
  ASSERT_EQ(chmod(path("mine.bin").c_str(), 0600), 0);
  const Names before = listing();
  const struct {
    std::vector<std::string> args;
    std::string err;
    bool as_nobody;
  } cases[] = {
      {{"fifo.bin", "a.txt"}, "piecepack: 'fifo.bin': not a regular file\n", false},
      {{"zero.bin", "a.txt"}, "piecepack: 'zero.bin': not a regular file\n", false},
      {{"new.bin", "sock"}, "piecepack: 'sock': not a regular file\n", false},
      {{"mine.bin", "a.txt"},
       "piecepack: 'mine.bin': cannot read it to see that it is a container: Permission denied\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunSetup setup;
    setup.as_nobody = c.as_nobody;
    const RunResult result = run_pack(c.args, {}, setup);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(listing(), before);
  }
  EXPECT_EQ(read_file("mine.bin"), old);
}

TEST_F(PiecePackPosix, RefusesMoreThan32767Pieces) {
  if (target().windows) GTEST_SKIP() << "a Windows command line holds 32767 characters";
  write_file("a", "");
  std::vector<std::string> args = {"many.bin"};
  args.insert(args.end(), 32768, "a");
  RunResult result = run_pack(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'many.bin': more than 32767 pieces\n");
  expect_only({"a"});

  // Own pieces up to number 32768.
  for (int number = 1; number <= 32768; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "m_%02d", number);
    std::FILE* piece = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(piece, nullptr);
    std::fclose(piece);
  }
  result = run_pack({"m"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'm': more than 32767 pieces\n");
  EXPECT_FALSE(exists("m"));
}

// In both forms: piecesplit could not split what was packed.
TEST_F(PiecePack, RefusesAContainerPathTooLongForPieceNames) {
  const std::string name = "././" + std::string(251, 'n') + ".bin";  // 259 bytes
  write_file("a", "a");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{name}, std::vector<std::string>{name, "a"}}) {
    SCOPED_TRACE(args.size());
    const RunResult result = run_pack(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "piecepack: '" + name +
                              "': path too long for piece names (piece 1 would need more than 259 "
                              "bytes)\n");
    expect_only({"a"});
  }
}

TEST_F(PiecePack, WithoutAnArgumentTellsHowItIsCalled) {
  const RunResult result = run_pack({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, usage_line("piecepack"));
}

// A write that fails part-way (here a file-size limit, as a full disk would)
// or a rename that fails leaves the old container as it was, and no
// temporary file.
TEST_F(PiecePackPosix, AFailedPackLeavesTheOldContainer) {
  if (target().windows) GTEST_SKIP() << "a Unix file-size limit";
  const std::string old = container_bytes({2}, "ok");
  write_file("piece", std::string(30000, 'p'));
  write_file("c.bin", old);
  RunSetup limited;
  limited.file_size_limit = 20000;
  const RunResult result = run_pack({"c.bin", "piece"}, {}, limited);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'c.bin': write failed: File too large\n");
  EXPECT_EQ(read_file("c.bin"), old);
  expect_only({"c.bin", "piece"});
}

TEST_F(PiecePackPosix, AFailedRenameLeavesTheOldContainer) {
  NEEDS_FAULT_INJECTION();
  const std::string old = container_bytes({2}, "ok");
  write_file("piece", std::string(30000, 'p'));
  write_file("c.bin", old);
  const RunResult result = run_pack({"c.bin", "piece"}, {},
                                    traced({"-e", "trace=rename,renameat,renameat2", "-e",
                                            "inject=rename,renameat,renameat2:error=EXDEV"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'c.bin': cannot put the new container in place: Invalid cross-device "
            "link\n");
  EXPECT_EQ(read_file("c.bin"), old);
  expect_only({"c.bin", "piece"});
}

// Interrupted at any moment, a pack leaves either the old container or the
// whole new one, and never its temporary file.
TEST_F(PiecePackPosix, AnInterruptedPackLeavesOneContainerWhole) {
  if (target().windows) GTEST_SKIP() << "SIGTERM is a POSIX signal";
  std::vector<std::string> args = {"c.bin"};
  std::string data;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "p" + std::to_string(i);
    write_file(name, pattern(32767, static_cast<unsigned char>(i)));
    args.push_back(name);
    data += pattern(32767, static_cast<unsigned char>(i));
  }
  const std::string old = container_bytes({2}, "ok");
  const std::string packed = container_bytes(std::vector<std::uint16_t>(400, 32767), data);
  const Names before = [&] {
    write_file("c.bin", old);
    return listing();
  }();
  for (const int after_ms : {0, 2, 5, 10, 20, 40}) {
    SCOPED_TRACE(after_ms);
    write_file("c.bin", old);
    RunSetup interrupted;
    interrupted.terminate_after_ms = after_ms;
    run_pack(args, {}, interrupted);
    const std::string now = read_file("c.bin");
    EXPECT_TRUE(now == old || now == packed) << now.size() << " bytes";
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(PiecePackPosix, KeepsThePermissionsOfTheContainerItReplaces) {
  if (target().windows) GTEST_SKIP() << "POSIX permission bits";
  write_file("a", "a");
  write_file("c.bin", container_bytes({0}, ""));
  ASSERT_EQ(chmod(path("c.bin").c_str(), 0640), 0);
  ASSERT_EQ(run_pack({"c.bin", "a"}).status, 0);
  struct stat status {};
  ASSERT_EQ(stat(path("c.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // A container reached through a symbolic link: the link stays, its file is replaced.
  std::filesystem::create_symlink("c.bin", path("link.bin"));
  ASSERT_EQ(run_pack({"link.bin", "a", "a"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
  EXPECT_EQ(read_file("c.bin"), container_bytes({1, 1}, "aa"));
  expect_only({"a", "c.bin", "link.bin"});
}

}  // namespace
