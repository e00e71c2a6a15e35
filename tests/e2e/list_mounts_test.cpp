// piecelist as a dry run of piecesplit on file systems of their own, mounted
// here as root: a read-only one, where every piece that would be written is
// refused before anything is written; exFAT and FAT through FUSE, which
// take a name in any case for the file that has it; a tmpfs, whose order of
// names lets a reading fail part way at a known place.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/mounted.h"

namespace {

using Names = std::vector<std::string>;

class PieceListMounts : public MountedRun {
 protected:
  // Lists the container and splits it: the same status and messages, and
  // the listing wrote nothing. Returns the listing.
  RunResult list_then_split(const std::string& container) {
    const Names before = listing("mnt");
    const RunResult listed = run_list({container});
    EXPECT_EQ(listing("mnt"), before);
    const RunResult split = run({container});
    EXPECT_EQ(listed.status, split.status);
    EXPECT_EQ(as_split(listed.err), split.err);
    return listed;
  }
};

// The cases of PieceListMounts that can run only on POSIX (tests/CMakeLists.txt).
class PieceListMountsPosix : public PieceListMounts {};

// On a read-only file system every piece that would be opened for writing
// (created, or a regular file there, the container itself too) is refused
// with EROFS; a directory, a pipe or a device is told as it is anywhere,
// and a link leads where it leads. A piece refused so is no file there, after
// the split as before it: the line after the summary tells a gap or a
// missing last piece.
TEST_F(PieceListMountsPosix, AReadOnlyFileSystemIsForeseen) {
  if (target().windows)
    GTEST_SKIP() << "Wine tells no read-only volume (its open is refused as access)";
  for (const Need& needed : needs_to_mount("tmpfs")) NEEDS(needed);
  NEEDS(mount("tmpfs"));
  const std::string long_name = "mnt/" + std::string(249, 'n') + ".bin";
  const std::string refused = "cannot be created: Read-only file system";
  const std::string leads_nowhere =
      "cannot be created: a symbolic link that leads to no file: not written through";
  const std::string gap =
      "mnt/r_01.bin is missing, but mnt/r_02.bin after it is there: piecepack would refuse to "
      "pack\n";
  const std::string short_of_two =
      "mnt/r_02.bin is missing, and the container holds 2 pieces: piecepack would refuse to pack\n";
  const struct {
    std::string label;
    std::string container;
    std::function<void()> obstacle;
    std::string first;  // the remarks of pieces 1 and 2
    std::string second;
    std::string after;  // the line after the summary
  } cases[] = {
      {"nothing in the way", "mnt/r.bin", [] {}, refused, refused, ""},
      {"a piece file", "mnt/r.bin", [&] { write_file("mnt/r_02.bin", "old"); }, refused, refused,
       gap},
      {"a link to the container", "mnt/r.bin",
       [&] { std::filesystem::create_symlink("r.bin", path("mnt/r_01.bin")); }, refused, refused,
       short_of_two},
      {"a directory", "mnt/r.bin", [&] { std::filesystem::create_directory(path("mnt/r_02.bin")); },
       refused, "a directory: cannot be created", gap},
      {"a pipe", "mnt/r.bin", [&] { ASSERT_EQ(mkfifo(path("mnt/r_01.bin").c_str(), 0600), 0); },
       "not a regular file: skipped", refused, short_of_two},
      {"a link to a device", "mnt/r.bin",
       [&] { std::filesystem::create_symlink("/dev/null", path("mnt/r_01.bin")); },
       "not a regular file: skipped", refused, short_of_two},
      {"a link to a file that may be written", "mnt/r.bin",
       [&] {
         write_file("elsewhere", "old");
         std::filesystem::create_symlink(path("elsewhere"), path("mnt/r_01.bin"));
       },
       "replaces an existing file", refused, short_of_two},
      // Not written through, though a file could be made where it leads: no
      // file at either name after the split.
      {"a link to nothing where a file may be made", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nowhere"), path("mnt/r_02.bin")); }, refused,
       leads_nowhere, ""},
      {"a link into a missing directory", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nodir/x"), path("mnt/r_01.bin")); },
       leads_nowhere, refused, ""},
      // Refused whole, before a piece is listed.
      {"piece paths too long", long_name, [] {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    remount("rw");
    empty_mount();
    std::filesystem::remove(path("elsewhere"));
    std::filesystem::remove(path("nowhere"));
    write_file(c.container, container_bytes({1, 2}, "abc"));
    c.obstacle();
    remount("ro");
    const RunResult listed = list_then_split(c.container);
    EXPECT_EQ(listed.status, 2);
    const std::string expected = c.container == long_name
                                     ? ""
                                     : columns + listing_row(1, 6, 1, "mnt/r_01.bin", c.first) +
                                           listing_row(2, 7, 2, "mnt/r_02.bin", c.second) +
                                           "2 pieces, 3 bytes, 0 bytes after the last piece\n" +
                                           c.after;
    EXPECT_EQ(listed.out, expected);
  }
  remount("rw");
  empty_mount();
  write_file("mnt/r.bin", container_bytes({1}, "a"));
  remount("ro");
  const RunResult listed = list_then_split("mnt/r.bin");
  EXPECT_EQ(listed.out,
            columns +
                listing_row(1, 4, 1, "mnt/r_01.bin", "cannot be created: Read-only file system") +
                "1 piece, 1 byte, 0 bytes after the last piece\n");
  EXPECT_EQ(listed.err, "piecelist: 'mnt/r_01.bin': cannot create piece: Read-only file system\n");
}

// exFAT and FAT take a name in any case (exFAT in any script) for the file
// that has it: piece files in another case are the pieces' files. The split
// writes into them.
TEST_F(PieceListMountsPosix, ExfatAndFatTakeAPieceNameInAnyCase) {
  // Wine keeps a view of names of its own, which on these FUSE mounts goes
  // stale (a file removed is still found, a write through another case is lost).
  if (target().windows) GTEST_SKIP() << "Wine's own view of names goes stale on FUSE";
  const struct {
    std::string label;
    std::string container;
    std::string file;  // at the place of a piece, or a left-over one
    std::string listing;
    std::string after;  // what the file holds after the split
    bool ascii;         // FAT through FUSE takes no other name
  } cases[] = {
      {"a piece file", "mnt/p.bin", "mnt/P_02.BIN",
       listing_row(1, 8, 1, "mnt/p_01.bin") +
           listing_row(2, 9, 1, "mnt/p_02.bin", "replaces an existing file") +
           listing_row(3, 10, 1, "mnt/p_03.bin") +
           "3 pieces, 3 bytes, 0 bytes after the last piece\n",
       "2", true},
      {"a left-over piece file", "mnt/p.bin", "mnt/P_04.bin",
       listing_row(1, 8, 1, "mnt/p_01.bin") + listing_row(2, 9, 1, "mnt/p_02.bin") +
           listing_row(3, 10, 1, "mnt/p_03.bin") +
           "3 pieces, 3 bytes, 0 bytes after the last piece\n"
           "mnt/p_04.bin left over from an earlier split: piecepack would pack it too\n",
       "old", true},
      {"a piece file whose name is outside ASCII", "mnt/\xC3\xA9.bin", "mnt/\xC3\x89_01.bin",
       listing_row(1, 8, 1, "mnt/\xC3\xA9_01.bin", "replaces an existing file") +
           listing_row(2, 9, 1, "mnt/\xC3\xA9_02.bin") +
           listing_row(3, 10, 1, "mnt/\xC3\xA9_03.bin") +
           "3 pieces, 3 bytes, 0 bytes after the last piece\n",
       "1", false},
  };
  for (const std::string kind : {"exfat", "fat"}) {
    SCOPED_TRACE(kind);
    for (const Need& needed : needs_to_mount(kind)) NEEDS(needed);
    NEEDS(mount(kind));
    for (const auto& c : cases) {
      if (kind == "fat" && !c.ascii) continue;
      SCOPED_TRACE(c.label);
      empty_mount();
      write_file(c.container, container_bytes({1, 1, 1}, "123"));
      write_file(c.file, "old");
      const RunResult listed = list_then_split(c.container);
      EXPECT_EQ(listed.out, columns + c.listing);
      EXPECT_EQ(listed.status, 0);
      EXPECT_EQ(read_file(c.file), c.after);
    }
    unmount();
  }
}

// A reading of the directory that fails part way, after it handed out some
// names, is trusted no more than one that fails at once: a gap past the
// last piece is told by piecelist and refused by piecepack. tmpfs hands the
// names out in the order they were made (or its reverse), so the pieces'
// names, made among 3000 others, come in a reading's second call of ~1000
// names, which fails: the second of piecepack's one reading, the second of
// piecelist's second reading (its first stops early, the directory being
// much larger than the container).
TEST_F(PieceListMountsPosix, AReadingThatFailsPartWayIsNotTrusted) {
  NEEDS_FAULT_INJECTION();
  for (const Need& needed : needs_to_mount("tmpfs")) NEEDS(needed);
  NEEDS(mount("tmpfs"));
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) {
      write_file("mnt/c.bin", container_of(1));
      for (const char* name : {"mnt/c_01.bin", "mnt/c_03.bin"}) write_file(name, "old");
    }
    write_file("mnt/a" + std::to_string(i), "");
  }
  const auto failing_call = [](int call) {
    return traced({"-e", "trace=getdents64", "-e",
                   "inject=getdents64:error=EIO:when=" + std::to_string(call)});
  };
  const RunResult listed = run_list({"mnt/c.bin"}, {}, failing_call(3));
  EXPECT_EQ(listed.out, listing_with_a_gap_past_the_last_piece("mnt"));
  EXPECT_EQ(listed.status, 0);
  const RunResult packed = run_pack({"mnt/c.bin"}, {}, failing_call(2));
  EXPECT_EQ(packed.err, refusal_of_a_gap_past_the_last_piece("mnt"));
  EXPECT_EQ(packed.status, 2);
}

// Where the piece files are, for a container whose extension has capitals:
// a directory of the test's own file system ("" kind), or a mount of its own.
struct Place {
  std::string label;
  std::string kind;  // as mount() takes it, "" for none
};

class PieceListCapitals : public ToolCase<Place, PieceListMounts> {};

// A container whose extension has capitals (p.BIN) has piece names with
// them (p_01.BIN): its piece files, and one left over past its last piece
// beyond a piece missing now, are found in the directory's reading as they
// are, on every file system, also where the reading compares names with
// their case folded (FAT, exFAT, and every Windows volume). The split fills
// the missing piece, and the pack after it takes the left-over one in.
TEST_P(PieceListCapitals, APieceFileNamedWithTheContainersCapitalsIsThere) {
  const Place& place = GetParam();
  if (place.kind.empty()) {
    std::filesystem::create_directory(path("mnt"));
  } else {
    for (const Need& needed : needs_to_mount(place.kind)) NEEDS(needed);
    NEEDS(mount(place.kind));
  }
  write_file("mnt/p.BIN", container_of(3));
  for (const char* name : {"mnt/p_01.BIN", "mnt/p_02.BIN", "mnt/p_04.BIN"}) write_file(name, "old");
  const RunResult listed = list_then_split("mnt/p.BIN");
  const std::string replaces = "replaces an existing file";
  EXPECT_EQ(listed.out, one_byte_listing("mnt/p", 3, {{1, replaces}, {2, replaces}},
                                         "mnt/p_04.BIN left over from an earlier split: "
                                         "piecepack would pack it too\n",
                                         ".BIN"));
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listing("mnt"), (Names{"p.BIN", "p_01.BIN", "p_02.BIN", "p_03.BIN", "p_04.BIN"}));
  // Wine's own view of a FUSE mount loses the split's writes into the old
  // files there (p_01.BIN keeps its first byte "o"): the pack shows it elsewhere.
  if (target().windows && !place.kind.empty()) return;
  EXPECT_EQ(run_pack({"mnt/p.BIN"}).status, 0);
  EXPECT_EQ(read_file("mnt/p.BIN"), container_bytes({1, 1, 1, 3}, "xxxold"));
}

INSTANTIATE_TEST_SUITE_P(, PieceListCapitals,
                         ::testing::Values(Place{"the_test_directory", ""}, Place{"exfat", "exfat"},
                                           Place{"fat", "fat"}),
                         case_name<Place>);

}  // namespace

namespace {

// On a file system that compares names loosely, a name outside ASCII in the
// directory may be taken for a piece's (ext4's case folding takes U+212A
// KELVIN SIGN for "k"): where its ASCII tail tells the number, that piece is
// looked up; where not (fullwidth digits), every piece path is, and every
// number after the last for the left-over line, as piecepack would look at
// them. One that cannot stand for a piece (letters that fold into no ASCII,
// or another extension) leaves the reading trusted.
TEST_F(PieceListMountsPosix, ANameOutsideAsciiThatMayStandForAPieceIsLookedUp) {
  if (target().windows) GTEST_SKIP() << "Wine's own view of names goes stale on FUSE";
  NEEDS(installed_strace());
  for (const Need& needed : needs_to_mount("exfat")) NEEDS(needed);
  NEEDS(mount("exfat"));
  const struct {
    std::string name;
    std::set<std::string> looked_up;  // or, empty with `all`, every number
    bool all;
  } cases[] = {
      {"mnt/\xE2\x84\xAA_02.bin", {"mnt/k_02.bin"}, false},
      {"mnt/k_\xEF\xBC\x90\xEF\xBC\x92.bin", {}, true},
      {"mnt/\xC3\xA9t\xC3\xA9.bin", {}, false},
      {"mnt/\xEF\xBD\x8B.txt", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_mount();
    write_file("mnt/k.bin", container_of(3));
    write_file(c.name, "old");
    const RunResult listed = run_list({"mnt/k.bin"}, {}, file_calls_traced(path("trace.txt")));
    const std::set<std::string> looked_up = names_in_trace(path("trace.txt"), "mnt/k_");
    if (c.all) {
      EXPECT_EQ(looked_up.size(), 32768u);
      EXPECT_EQ(looked_up.count("mnt/k_01.bin") + looked_up.count("mnt/k_32768.bin"), 2u);
    } else {
      EXPECT_EQ(looked_up, c.looked_up);
    }
    EXPECT_EQ(listed.out, one_byte_listing("mnt/k", 3, {}));
  }
}

}  // namespace
