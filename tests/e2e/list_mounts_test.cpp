// piecelist as a dry run of piecesplit on file systems of their own, mounted
// here as root: a read-only one, where every piece that would be written is
// refused before anything is written, and exFAT and FAT through FUSE, which
// take a name in any case for the file that has it.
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

// On a read-only file system every piece that would be opened for writing
// (created, or a regular file there, the container itself too) is refused
// with EROFS; a directory, a pipe or a device is told as it is anywhere,
// and a link leads where it leads.
TEST_F(PieceListMounts, AReadOnlyFileSystemIsForeseen) {
  if (target().windows)
    GTEST_SKIP() << "Wine tells no read-only volume (its open is refused as access)";
  for (const Need& needed : needs_to_mount("tmpfs")) NEEDS(needed);
  NEEDS(mount("tmpfs"));
  const std::string long_name = "mnt/" + std::string(249, 'n') + ".bin";
  const struct {
    std::string label;
    std::string container;
    std::function<void()> obstacle;
  } cases[] = {
      {"nothing in the way", "mnt/r.bin", [] {}},
      {"a piece file", "mnt/r.bin", [&] { write_file("mnt/r_02.bin", "old"); }},
      {"a link to the container", "mnt/r.bin",
       [&] { std::filesystem::create_symlink("r.bin", path("mnt/r_01.bin")); }},
      {"a directory", "mnt/r.bin",
       [&] { std::filesystem::create_directory(path("mnt/r_02.bin")); }},
      {"a pipe", "mnt/r.bin", [&] { ASSERT_EQ(mkfifo(path("mnt/r_01.bin").c_str(), 0600), 0); }},
      {"a link to a device", "mnt/r.bin",
       [&] { std::filesystem::create_symlink("/dev/null", path("mnt/r_01.bin")); }},
      {"a link to a file that may be written", "mnt/r.bin",
       [&] {
         write_file("elsewhere", "old");
         std::filesystem::create_symlink(path("elsewhere"), path("mnt/r_01.bin"));
       }},
      {"a link to nothing where a file may be made", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nowhere"), path("mnt/r_02.bin")); }},
      {"a link into a missing directory", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nodir/x"), path("mnt/r_01.bin")); }},
      {"names too long", long_name, [] {}},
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
  }
  remount("rw");
  empty_mount();
  write_file("mnt/r.bin", container_bytes({1}, "a"));
  remount("ro");
  const RunResult listed = list_then_split("mnt/r.bin");
  EXPECT_EQ(listed.out,
            "piece\toffset\tsize\tpath\n"
            "1\t4\t1\tmnt/r_01.bin\tcannot be created: Read-only file system\n"
            "1 piece, 1 byte, 0 bytes after the last piece\n");
  EXPECT_EQ(listed.err, "piecelist: 'mnt/r_01.bin': cannot create piece: Read-only file system\n");
}

// exFAT and FAT take a name in any case (exFAT in any script) for the file
// that has it: piece files in another case are the pieces' files. The split
// writes into them.
TEST_F(PieceListMounts, ExfatAndFatTakeAPieceNameInAnyCase) {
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
       "1\t8\t1\tmnt/p_01.bin\n2\t9\t1\tmnt/p_02.bin\treplaces an existing file\n"
       "3\t10\t1\tmnt/p_03.bin\n3 pieces, 3 bytes, 0 bytes after the last piece\n"
       "mnt/p_01.bin is missing, but mnt/p_02.bin after it is there: piecepack would refuse to "
       "pack\n",
       "2", true},
      {"a left-over piece file", "mnt/p.bin", "mnt/P_04.bin",
       "1\t8\t1\tmnt/p_01.bin\n2\t9\t1\tmnt/p_02.bin\n3\t10\t1\tmnt/p_03.bin\n"
       "3 pieces, 3 bytes, 0 bytes after the last piece\n"
       "mnt/p_04.bin left over from an earlier split: piecepack would pack it too\n",
       "old", true},
      {"a piece file whose name is outside ASCII", "mnt/\xC3\xA9.bin", "mnt/\xC3\x89_01.bin",
       "1\t8\t1\tmnt/\xC3\xA9_01.bin\treplaces an existing file\n2\t9\t1\tmnt/\xC3\xA9_02.bin\n"
       "3\t10\t1\tmnt/\xC3\xA9_03.bin\n3 pieces, 3 bytes, 0 bytes after the last piece\n"
       "mnt/\xC3\xA9_02.bin is missing, and the container holds 3 pieces: piecepack would refuse "
       "to pack\n",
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
      EXPECT_EQ(listed.out, "piece\toffset\tsize\tpath\n" + c.listing);
      EXPECT_EQ(listed.status, 0);
      EXPECT_EQ(read_file(c.file), c.after);
    }
    unmount();
  }
}

}  // namespace

namespace {

// On a file system that compares names loosely, a name outside ASCII in the
// directory may be taken for a piece's (ext4's case folding takes U+212A
// KELVIN SIGN for "k"): where its ASCII tail tells the number, that piece is
// looked up; where not (fullwidth digits), every piece path is, and every
// number after the last for the left-over line, as piecepack would look at
// them. One that cannot stand for a piece (letters that fold into no ASCII,
// or another extension) leaves the reading trusted.
TEST_F(PieceListMounts, ANameOutsideAsciiThatMayStandForAPieceIsLookedUp) {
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
