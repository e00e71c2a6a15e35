// Windows words and habits: a failure of a Win32 call is told with the
// system's own text (compared with what FormatMessageW gives under the same
// Wine), a full disk as a full disk; a listing into a pipe whose reader
// went away is no fault.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

// Any tool's messages on Windows.
class WindowsMessages : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (!target().windows) GTEST_SKIP() << "the system's texts on Windows";
    ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
  }
};

class EveryToolWindowsMessages : public WindowsMessages {};
class PieceSplitWindowsMessages : public WindowsMessages {};

TEST_F(EveryToolWindowsMessages, ASharingViolationAndAnInvalidNameAreTheSystemsText) {
  // A piece file another program holds open, sharing nothing.
  write_file("s.bin", container_bytes({1, 1, 1}, "123"));
  write_file("s_02.bin", "held");
  RunResult result =
      run_program(target().helper_exe, {"hold", "s_02.bin", "", target().exe, "s.bin"}, {}, {});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: 's_02.bin': cannot create piece: " +
                            windows_error_text(win32_sharing_violation) + "\n");
  EXPECT_EQ(read_file("s_01.bin"), "1");
  EXPECT_EQ(read_file("s_02.bin"), "held");
  EXPECT_EQ(read_file("s_03.bin"), "3");

  // Names with characters Windows does not take in a name.
  const std::string invalid = windows_error_text(win32_invalid_name);
  result = run_pack({"c.bin", "s_01.bin", "a|b"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'a|b': cannot open piece: " + invalid + "\n");
  result = run_pack({"x*y.bin", "s_01.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'x*y.bin': cannot read it to see that it is a container: " +
                            invalid + "\n");
  EXPECT_EQ(listing(), (Names{"s.bin", "s_01.bin", "s_02.bin", "s_03.bin"}));
}

// Into a file or a pipe, lines end with CR LF, as Windows programs read
// them (the harness reads them as LF): the listing and a warning alike.
TEST_F(EveryToolWindowsMessages, LinesEndWithCrLfInAFileAndInAPipe) {
  write_file("c.bin", container_bytes({1}, "z"));
  std::string listed = columns + listing_row(1, 4, 1, "c_01.bin") +
                       "1 piece, 1 byte, 0 bytes after the last piece\n";
  for (std::size_t at = listed.find('\n'); at != std::string::npos; at = listed.find('\n', at + 2))
    listed.insert(at, "\r");
  const std::string warned =
      "piecelist: warning: 'more.bin' ignored: one container a run; see MANY CONTAINERS in "
      "piecelist.txt\r\n";
  RunSetup setup;
  setup.wrapper = {"/bin/sh", "-c", "\"$@\" >out.txt 2>err.txt && \"$@\" 2>&1 | cat >piped.txt",
                   "sh"};
  EXPECT_EQ(run_list({"c.bin", "more.bin"}, {}, setup).status, 0);
  EXPECT_EQ(read_file("out.txt"), listed);
  EXPECT_EQ(read_file("err.txt"), warned);
  EXPECT_EQ(read_file("piped.txt"), warned + listed);
}

// A failure in a terminal (a console that outlives the run, as cmd's does)
// asks for no key: each tool ends at once with its status and its line.
// (Wine's console for a Unix terminal holds the run alone, as a console of
// its own would; only real Windows shows one that waits.)
TEST_F(EveryToolWindowsMessages, AFailureInATerminalAsksForNoKey) {
  RunSetup terminal;
  terminal.terminal = true;
  for (const auto& [exe, status] : {std::pair{target().exe, 1}, std::pair{target().list_exe, 1},
                                    std::pair{target().pack_exe, 2}}) {
    SCOPED_TRACE(exe);
    const RunResult result = run_program(exe, {"nosuch.bin"}, {}, terminal);
    EXPECT_EQ(result.status, status);
    EXPECT_NE(result.out.find("'nosuch.bin'"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Press a key"), std::string::npos) << result.out;
  }
}

// The pieces are written with the system's own calls, so that a full disk
// says so (through the C runtime it was "Invalid argument"). The disk is a
// 16 KiB tmpfs: the container takes three of its four pages, piece 1 the
// last one.
TEST_F(PieceSplitWindowsMessages, OnAFullDiskItSaysTheDiskIsFull) {
  NEEDS(root_privileges());  // a full disk is a small tmpfs, mounted as root
  const SmallDisk disk(path("full"));
  NEEDS(need(disk.mounted, "a tmpfs mount"));
  write_file("full/p.bin", container_bytes({4000, 4000, 4000}, pattern(12000, 1)));
  const RunResult result = run({"full/p.bin"});
  EXPECT_EQ(result.status, 2);
  const std::string full = windows_error_text(win32_disk_full);
  EXPECT_EQ(result.err, "piecesplit: 'full/p_02.bin': write failed: " + full +
                            ": the piece is removed\npiecesplit: 'full/p_03.bin': write failed: " +
                            full + ": the piece is removed\n");
  EXPECT_EQ(read_file("full/p_01.bin"), pattern(12000, 1).substr(0, 4000));
  EXPECT_EQ(listing("full"), (Names{"p.bin", "p_01.bin"}));
}

// A piece that is a link into a full disk: its write fails, and the link
// and the file it leads to stay, with the bytes written (a page of the
// tmpfs), as the message says. (Wine shows a Unix link as a plain file:
// where the open file is tells it.)
TEST_F(PieceSplitWindowsMessages, APieceThatIsALinkWhoseWriteFailsStaysWithItsFile) {
  NEEDS(root_privileges());  // a full disk is a small tmpfs, mounted as root
  const SmallDisk disk(path("full"));
  NEEDS(need(disk.mounted, "a tmpfs mount"));
  write_file("full/target.bin", "old");
  if (std::FILE* filler = std::fopen(path("full/filler").c_str(), "wb")) {
    const std::string page(4096, 'f');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() &&
           std::fflush(filler) == 0) {
    }
    (void)std::fclose(filler);
  }
  std::filesystem::create_symlink("full/target.bin", path("x_02.bin"));
  const std::string piece_2 = pattern(5000, 2);
  write_file("x.bin", container_bytes({1, 5000, 1}, "a" + piece_2 + "c"));
  const RunResult result = run({"x.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'x_02.bin': write failed: " + windows_error_text(win32_disk_full) +
                ": it is a link: the link and the file it leads to stay, with the "
                "bytes written\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path("x_02.bin")));
  EXPECT_EQ(read_file("full/target.bin"), piece_2.substr(0, 4096));
  EXPECT_EQ(read_file("x_01.bin"), "a");
  EXPECT_EQ(read_file("x_03.bin"), "c");
}

// piecelist x | true: the reader is gone before the listing is written (a
// large one, past what the pipe holds), and the status is the listing's,
// on every system.
TEST_F(PieceList, AListingIntoAPipeWhoseReaderWentAwayEndsWell) {
  write_file("many.bin", container_bytes(std::vector<std::uint16_t>(20000, 0), ""));
  RunSetup piped;
  piped.wrapper = {"/bin/bash", "-c", "\"$@\" | true; exit \"${PIPESTATUS[0]}\"", "bash"};
  const RunResult result = run_list({"many.bin"}, {}, piped);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
