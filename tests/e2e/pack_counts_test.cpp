// How piecepack takes a container's own piece files: counted in a directory
// that cannot be listed (mode 333: written and searched, not read, by
// another user), where each number is looked at, a piece that comes while
// the pack runs is counted again, not left out, and a gap that comes then
// is refused; a name too long for a file is no piece's; a link that leads
// nowhere after a missing piece is no piece either; a gap is told before
// anything is made; and all of them named in the order a shell glob gives
// is refused from the first count where that order differs (100).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackCounts : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    std::filesystem::create_directory(path("d"));
  }
  // The warning a new container in a directory that cannot be opened gets.
  static std::string sync_warning(const std::string& container) {
    return "piecepack: warning: '" + container +
           "': the new container is in place, but may not survive a crash: its directory "
           "cannot be opened to be synced: Permission denied\n";
  }
  // A pack of d/p.bin as another user in d (mode 333) holding p_01.bin and
  // p_02.bin, while strace holds the first piece's open until a shell has run
  // `make` in the test's directory.
  RunResult pack_while_made(const std::string& make) {
    write_file("d/p_01.bin", "a");
    write_file("d/p_02.bin", "b");
    EXPECT_EQ(chmod(path("d").c_str(), 0333), 0);
    // Absolute paths, so that strace knows the piece's open by its path.
    RunSetup setup = traced({"--seccomp-bpf", "-P", path("d/p_01.bin"), "-e", "trace=openat", "-e",
                             "inject=openat:delay_enter=1000000:when=1"},
                            path("trace.txt"));
    setup.wrapper.insert(setup.wrapper.begin(),
                         {"/bin/sh", "-c",
                          "\"$@\" & pid=$!; tries=0; "
                          "until grep -q p_01.bin trace.txt 2>/dev/null || [ $tries -gt 2000 ]; "
                          "do sleep 0.01; tries=$((tries + 1)); done; " +
                              make + "; wait $pid",
                          "sh"});
    setup.as_nobody = true;
    const RunResult result = run_pack({path("d/p.bin")}, {}, setup);
    EXPECT_EQ(chmod(path("d").c_str(), 0755), 0);
    return result;
  }
  RunSetup as_nobody(RunSetup setup = {}) const {
    setup.as_nobody = true;
    return setup;
  }
};

// The cases of PiecePackCounts that can run only on POSIX (tests/CMakeLists.txt).
class PiecePackCountsPosix : public PiecePackCounts {};

// The first count finds two pieces; a third comes while the first is read.
// The count after the pieces finds it, and the pack is made again with all
// three.
TEST_F(PiecePackCountsPosix, APieceThatComesWhileThePackRunsIsCountedAgain) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  NEEDS_FAULT_INJECTION();
  const RunResult result = pack_while_made("echo c >d/p_03.bin");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, sync_warning(path("d/p.bin")));
  EXPECT_EQ(read_file("d/p.bin"), container_bytes({1, 1, 2}, "abc\n"));
  EXPECT_EQ(listing("d"), (Names{"p.bin", "p_01.bin", "p_02.bin", "p_03.bin"}));
}

// A third piece and a fifth come while the pack runs: the gap at the fourth,
// new since the first count, is looked for again and refused.
TEST_F(PiecePackCountsPosix, AGapThatComesWhileThePackRunsIsRefused) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  NEEDS_FAULT_INJECTION();
  const RunResult result = pack_while_made("echo c >d/p_03.bin; echo e >d/p_05.bin");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: '" + path("d/p.bin") + "': '" + path("d/p_04.bin") +
                            "' is missing, but '" + path("d/p_05.bin") + "' after it is there\n");
  EXPECT_EQ(listing("d"), (Names{"p_01.bin", "p_02.bin", "p_03.bin", "p_05.bin"}));
}

// 99 pieces whose base name leaves no room for a third digit: piece 100's
// name is too long for any file, so the count ends at 99.
TEST_F(PiecePackCountsPosix, ANameTooLongForAFileEndsTheCount) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  const std::string base = "d/" + std::string(248, 'n');
  std::string data;
  for (int number = 1; number <= 99; ++number) {
    const char byte = static_cast<char>('a' + number % 26);
    write_file(base + "_" + (number < 10 ? "0" : "") + std::to_string(number) + ".bin",
               std::string(1, byte));
    data += byte;
  }
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  const RunResult result = run_pack({base + ".bin"}, {}, as_nobody());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, sync_warning(base + ".bin"));
  EXPECT_EQ(read_file(base + ".bin"), container_bytes(std::vector<std::uint16_t>(99, 1), data));
}

// After a missing piece, a link that leads nowhere is no piece file: the run
// before it is packed, and the listing sees no gap either.
TEST_F(PiecePackCounts, ALinkThatLeadsNowhereAfterAMissingPieceIsNoPiece) {
  write_file("p_01.bin", "a");
  std::filesystem::create_symlink("nowhere", path("p_03.bin"));
  RunResult result = run_pack({"p.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("p.bin"), container_bytes({1}, "a"));
  result = run_list({"p.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1),
            "1 piece, 1 byte, 0 bytes after the last piece\n");
}

// A gap is told before any temporary file is made: in a directory the user
// may not write, as the gap, not as the file that could not be made.
TEST_F(PiecePackCountsPosix, AGapIsToldBeforeAnythingIsMade) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  write_file("d/p_01.bin", "a");
  write_file("d/p_03.bin", "c");
  ASSERT_EQ(chmod(path("d").c_str(), 0555), 0);
  const RunResult result = run_pack({"d/p.bin"}, {}, as_nobody());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'd/p.bin': 'd/p_02.bin' is missing, but 'd/p_03.bin' after it is there\n");
  EXPECT_EQ(listing("d"), (Names{"p_01.bin", "p_03.bin"}));
}

// A shell glob gives 100 pieces as _01 ... _10, _100, _11, ...: the first
// count at which that is not number order, and refused there.
TEST_F(PiecePackCounts, AllOfAHundredPiecesNamedInTheOrderAGlobGivesAreRefused) {
  Names named;
  for (int number = 1; number <= 100; ++number) {
    named.push_back((number < 10 ? "g_0" : "g_") + std::to_string(number) + ".bin");
    write_file(named.back(), "x");
  }
  std::sort(named.begin(), named.end());
  named.insert(named.begin(), "g.bin");
  const RunResult result = run_pack(named);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'g.bin': its pieces are named in name order, not number order "
            "('g_100.bin' before 'g_11.bin'): to pack them all, name none\n");
  EXPECT_FALSE(exists("g.bin"));
}

}  // namespace
