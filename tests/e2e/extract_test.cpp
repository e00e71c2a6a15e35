// The tool end to end: pieces, names, exit statuses and messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

// Sizes 5, 0 and 2 cut "abcdefg" into "abcde", nothing and "fg": the pieces lie back to back after
// the size table, so a piece's start is the sum of the sizes before it. The empty piece still gets
// a file and a number, which keeps "fg" at 03.
TEST_F(PieceSplit, WritesEveryPieceBesideTheContainer) {
  // Sizes 5, 0, 2; the trailing bytes after the last piece change nothing.
  write_file("pack.bin", container_bytes({5, 0, 2},
                                         "abcde"
                                         "fg"
                                         "trailing"));
  const RunResult result = run({"pack.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(), (Names{"pack.bin", "pack_01.bin", "pack_02.bin", "pack_03.bin"}));
  EXPECT_EQ(read_file("pack_01.bin"), "abcde");
  EXPECT_EQ(read_file("pack_02.bin"), "");
  EXPECT_EQ(read_file("pack_03.bin"), "fg");
}

// Over 4 GiB (and so over 2 GiB): a valid header, then a hole. A tool
// without large-file support cannot even open it.
TEST_F(PieceSplit, SplitsAContainerOverFourGibibytes) {
  // The real header and data are written first, because the truncate below only lengthens the file
  // and leaves these bytes at its start.
  write_file("huge.bin", container_bytes({3, 4},
                                         "abc"
                                         "defg"));
  // The shift is done in off_t: with a plain int, 1 << 32 would overflow. The extra 4096 bytes put
  // the size clearly past the 4 GiB boundary.
  const off_t size = (off_t{1} << 32) + 4096;
  if (truncate(path("huge.bin").c_str(), size) != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
  const RunResult result = run({"huge.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("huge_01.bin"), "abc");
  EXPECT_EQ(read_file("huge_02.bin"), "defg");
}

TEST_F(PieceSplit, NumbersPiecesWithAtLeastTwoDigits) {
  std::vector<std::uint16_t> sizes;
  std::string data;
  // Sizes cycle through 0, 1, 2, 3, and the second argument of pattern varies with i, so that
  // bytes taken from a neighbouring piece would show. Piece numbers start at 1: piece n is made
  // with i = n - 1.
  for (int i = 0; i < 100; ++i) {
    sizes.push_back(static_cast<std::uint16_t>(i % 4));
    data += pattern(static_cast<std::size_t>(i % 4), static_cast<unsigned char>(i));
  }
  write_file("archive.tar.gz", container_bytes(sizes, data));
  ASSERT_EQ(run({"archive.tar.gz"}).status, 0);
  // 100 pieces and the container itself.
  EXPECT_EQ(listing().size(), 101u);
  // Piece 9 comes from i = 8, and 8 % 4 = 0, so it is empty. The number goes before the last dot
  // only, which leaves "archive.tar" whole.
  EXPECT_EQ(read_file("archive.tar_09.gz"), pattern(0, 8));
  EXPECT_EQ(read_file("archive.tar_10.gz"), pattern(1, 9));
  EXPECT_EQ(read_file("archive.tar_99.gz"), pattern(2, 98));
  // Piece 100 comes from i = 99, and 99 % 4 = 3 bytes. Two digits are a minimum, so the number
  // simply grows to three.
  EXPECT_EQ(read_file("archive.tar_100.gz"), pattern(3, 99));
}

TEST_F(PieceSplit, CopiesTheLargestPieceWhole) {
  // 32767 is the largest size a piece may have; 32768 is refused as damage. The small pieces on
  // either side show a copy that starts or ends one byte off.
  const std::string big = pattern(32767, 1);
  write_file("big", container_bytes({3, 32767, 1}, "xyz" + big + "!"));
  ASSERT_EQ(run({"big"}).status, 0);
  // The container's name has no dot, so the number goes at the very end.
  EXPECT_EQ(read_file("big_01"), "xyz");
  EXPECT_EQ(read_file("big_02"), big);
  EXPECT_EQ(read_file("big_03"), "!");
}

TEST_F(PieceSplit, PiecesLandInTheDirectoryTheContainerWasNamedThrough) {
  std::filesystem::create_directories(path("sub/deeper"));
  // Dots stand in the directory part ("./") and twice in the name. Only the last dot of the name
  // may count, which gives "c.d_01.x".
  write_file("sub/deeper/c.d.x", container_bytes({1, 1}, "12"));
  ASSERT_EQ(run({"sub/./deeper/c.d.x"}).status, 0);
  EXPECT_EQ(listing("sub/deeper"), (Names{"c.d.x", "c.d_01.x", "c.d_02.x"}));
  // Nothing may land in the working directory, which is where pieces would go if the directory
  // part of the path were lost.
  EXPECT_EQ(listing(), (Names{"sub/"}));
}

TEST_F(PieceSplit, ReplacesExistingPieceFilesAndRunsTheSameTwice) {
  write_file("p.bin", container_bytes({2, 1}, "abc"));
  // Longer than the 2 bytes of the new piece 1, so an overwrite that did not cut the file would
  // leave old text after "ab".
  write_file("p_01.bin", "a much longer old content");
  ASSERT_EQ(run({"p.bin"}).status, 0);
  EXPECT_EQ(read_file("p_01.bin"), "ab");
  ASSERT_EQ(run({"p.bin"}).status, 0);
  EXPECT_EQ(read_file("p_01.bin"), "ab");
  EXPECT_EQ(read_file("p_02.bin"), "c");
  EXPECT_EQ(listing(), (Names{"p.bin", "p_01.bin", "p_02.bin"}));
}

// An existing file named like an option is a container; what follows it is
// ignored, and a warning says so.
TEST_F(PieceSplit, AFileNamedLikeAnOptionIsAContainer) {
  // The file must exist before the run: that is what makes "--help" a container. Its name has no
  // dot, so its piece is "--help_01".
  write_file("--help", container_bytes({1}, "h"));
  const RunResult result = run({"--help", "nonexistent", "-v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // The warning names the first ignored argument and counts the rest, here "-v" as "1 more". Only
  // the place of the manual differs by platform.
  const std::string manual = target().windows ? "piecesplit.txt" : "man piecesplit";
  EXPECT_EQ(result.err,
            "piecesplit: warning: 'nonexistent' and 1 more ignored: one container a run; see "
            "MANY CONTAINERS in " + manual + "\n");
  EXPECT_EQ(listing(), (Names{"--help", "--help_01"}));
}

TEST_F(PieceSplit, AnEmptyTableWritesNothing) {
  // A count of zero is a valid container, not a damaged one: status 0 and no message, even with
  // bytes after the header.
  write_file("none.bin", container_bytes({}, "ignored"));
  const RunResult result = run({"none.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(listing(), (Names{"none.bin"}));
}

// Status 1 says why, in one line; without an argument, the usage line.
TEST_F(PieceSplit, NoContainerEndsWithStatusOneAndItsReason) {
  std::filesystem::create_directory(path("folder.bin"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage_line("piecesplit")},
      {{"missing.bin"}, "piecesplit: 'missing.bin': No such file or directory\n"},
      {{"folder.bin"}, "piecesplit: 'folder.bin': is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // On Windows the wording for the missing file is not compared, only its status and empty
    // output. The empty check must come before args[0], which does not exist in the first case.
    if (!target().windows || c.args.empty() || c.args[0] == "folder.bin")
      EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(listing(), (Names{"folder.bin/"}));
  }
}

// A count with its top bit set asks for a table of negative size: refused
// memory (status 3 and its line), told first as what it is, by both tools.
// About half of all random files start so.
TEST_F(PieceSplit, ACountWithItsTopBitSetIsRefusedMemory) {
  // The fixed seed makes the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(35);
  std::string random_bytes(5000, '\0');
  std::generate(random_bytes.begin(), random_bytes.end(),
                [&random] { return static_cast<char>(random() & 0xFF); });
  // 49244 is 0xC05C, so its top bit is set. Writing it over the first two bytes fixes the count
  // that the message must name.
  random_bytes.replace(0, 2, le16(49244));
  // The first case is the count alone, with no table after it: the count has to be judged before
  // the table is read, or the message would tell of a table that ends early.
  const struct {
    std::string bytes;
    unsigned count;
  } cases[] = {
      {le16(0x8000), 32768}, {le16(0xFFFF) + std::string(64, '\0'), 65535}, {random_bytes, 49244}};
  for (const auto& c : cases) {
    for (const std::string tool : {"piecesplit", "piecelist"}) {
      SCOPED_TRACE(tool + " " + std::to_string(c.count));
      write_file("neg.bin", c.bytes);
      const RunResult result = tool == "piecesplit" ? run({"neg.bin"}) : run_list({"neg.bin"});
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, tool + ": 'neg.bin': damaged container: its piece count is " +
                                std::to_string(c.count) +
                                ", above 32767\nAbnormal program termination\n");
      EXPECT_EQ(listing(), (Names{"neg.bin"}));
    }
  }
}

// The whole table is checked before output starts: in the last case piece 1 is valid, yet no file
// for it may appear. A size of 0x8000 ends with status 2, unlike a count of 0x8000, which ends
// with status 3.
TEST_F(PieceSplit, DamagedHeadersAreRefusedBeforeAnyPieceIsCreated) {
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"", "damaged container: it ends inside the piece count (0 of 2 bytes)"},
      {"\x03", "damaged container: it ends inside the piece count (1 of 2 bytes)"},
      {le16(3) + le16(1) + le16(1) + "\x01",
       "damaged container: the size table ends before the size of piece 3 of 3"},
      {le16(3) + le16(1), "damaged container: the size table ends before the size of piece 2 of 3"},
      {le16(3) + le16(1) + le16(0x8000) + le16(1) + "abc",
       "damaged container: piece 2 has size 32768, above 32767"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    write_file("bad.bin", c.bytes);
    const RunResult result = run({"bad.bin"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "piecesplit: 'bad.bin': " + c.reason + "\n");
    EXPECT_EQ(listing(), (Names{"bad.bin"}));
  }
}

TEST_F(PieceSplit, PathsTooLongForPieceNamesAreRefusedBeforeAnyPieceIsCreated) {
  // Two directories and a name: 200 + 1 + 50 + 1 + 5 bytes = 257, one too many for piece 1.
  const std::string directory = std::string(200, 'a') + "/" + std::string(50, 'b');
  std::filesystem::create_directories(path(directory));
  const std::string long_path = directory + "/c.bin";
  // Guards the sum above: "_01" adds 3 bytes, and 257 + 3 = 260 is one over the 259 allowed. A
  // shorter path would no longer test the limit.
  ASSERT_EQ(long_path.size(), 257u);
  write_file(long_path, container_bytes({1}, "x"));
  RunResult result = run({long_path});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: '" + long_path +
                            "': path too long for piece names (piece 1 would need more than 259 "
                            "bytes)\n");
  EXPECT_EQ(listing(directory), (Names{"c.bin"}));

  // Over 260 bytes the path would be split shortened: never use it.
  write_file("c.bin", container_bytes({1}, "x"));
  std::string longer;
  // 130 times "./" is 260 bytes, and "c.bin" makes 265. The path still leads to the real c.bin, so
  // a refusal can only come from its length.
  for (int i = 0; i < 130; ++i) longer += "./";
  longer += "c.bin";
  result = run({longer});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: '" + longer +
                            "': path too long for piece names (over 260 bytes, or a part over "
                            "255)\n");
  EXPECT_EQ(listing(), (Names{std::string(200, 'a') + "/", "c.bin"}));
  EXPECT_EQ(listing(directory), (Names{"c.bin"}));

  // At exactly 260 bytes the whole path is split, and its piece names do
  // not fit; one byte more and it would be split shortened.
  write_file("abc.bi", container_bytes({1}, "x"));
  write_file("abc.bin", container_bytes({1}, "x"));
  std::string exact;
  // 127 times "./" is 254 bytes: "abc.bi" brings the path to exactly 260, "abc.bin" to 261. Both
  // files exist, so the two reasons differ by that one byte alone.
  for (int i = 0; i < 127; ++i) exact += "./";
  for (const auto& [typed, reason] : std::vector<std::pair<std::string, std::string>>{
           {exact + "abc.bi", "piece 1 would need more than 259 bytes"},
           {exact + "abc.bin", "over 260 bytes, or a part over 255"}}) {
    SCOPED_TRACE(typed.size());
    result = run({typed});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "piecesplit: '" + typed + "': path too long for piece names (" + reason + ")\n");
  }
  ASSERT_EQ(exact.size() + 6, 260u);
  EXPECT_EQ(listing(), (Names{std::string(200, 'a') + "/", "abc.bi", "abc.bin", "c.bin"}));
}

TEST_F(PieceSplit, ACutShortPieceHoldsOnlyTheBytesThatWereThere) {
  // Piece 2 asks for 8 bytes but 3 are left; the copy buffer still holds piece 1's bytes.
  write_file("cut.bin", container_bytes({10, 8, 4},
                                        "AAAAAAAAAA"
                                        "BBB"));
  const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  // An old, fixed time on the container lets the checks below tell a time copied from it from the
  // time of writing.
  ASSERT_EQ(utimensat(AT_FDCWD, path("cut.bin").c_str(), times, 0), 0);
  const RunResult result = run({"cut.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'cut.bin': damaged container: piece 2 is cut short, 5 of 8 bytes "
            "missing\n");
  EXPECT_EQ(read_file("cut_01.bin"), "AAAAAAAAAA");
  EXPECT_EQ(read_file("cut_02.bin"), "BBB");
  // There is no cut_03.bin: the run ends at the piece that is cut short, as no bytes are left for
  // a later one.
  EXPECT_EQ(listing(), (Names{"cut.bin", "cut_01.bin", "cut_02.bin"}));
  // Only the complete piece carries the container's time.
  struct stat status {};
  ASSERT_EQ(stat(path("cut_01.bin").c_str(), &status), 0);
  EXPECT_EQ(modified_time(status).tv_sec, 1'000'000'000);
  ASSERT_EQ(stat(path("cut_02.bin").c_str(), &status), 0);
  EXPECT_NE(modified_time(status).tv_sec, 1'000'000'000);
}

TEST_F(PieceSplit, APieceThatCannotBeCreatedIsSkipped) {
  write_file("s.bin", container_bytes({1, 1, 1}, "123"));
  // A directory that already has the name of piece 2 makes creating that file fail, even for root.
  std::filesystem::create_directory(path("s_02.bin"));
  const RunResult result = run({"s.bin"});
  EXPECT_EQ(result.status, 2);
  // Windows refuses to open a directory for writing as access.
  EXPECT_EQ(result.err, "piecesplit: 's_02.bin': cannot create piece: " +
                            reason_text("Is a directory", win32_access_denied) + "\n");
  // Piece 3 must still be "3": the skipped piece's byte has to be passed over in the container, or
  // piece 3 would receive "2".
  EXPECT_EQ(read_file("s_01.bin"), "1");
  EXPECT_EQ(read_file("s_03.bin"), "3");
}

// Root writes read-only files: the run is made as another user.
TEST_F(PieceSplitPosix, AReadOnlyPieceFileIsSkipped) {
  if (target().windows) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
  write_file("r.bin", container_bytes({1, 1}, "12"));
  write_file("r_01.bin", "old");
  ASSERT_EQ(chmod(path("r_01.bin").c_str(), 0444), 0);
  RunSetup other_user;
  // Switching user is needed only when the tests run as root. Any other user is already held back
  // by mode 0444, even as the file's owner.
  other_user.as_nobody = geteuid() == 0;
  const RunResult result = run({"r.bin"}, {}, other_user);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecesplit: 'r_01.bin': cannot create piece: Permission denied\n");
  // The refused piece keeps its old content, and the run goes on to piece 2 with the right byte.
  EXPECT_EQ(read_file("r_01.bin"), "old");
  EXPECT_EQ(read_file("r_02.bin"), "2");
}

}  // namespace
