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

namespace {

using Names = std::vector<std::string>;

// Runs the command, its messages discarded.
bool shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A file system mounted at "mnt" in the test's directory for one test.
class PieceListMounts : public PieceList {
 protected:
  void TearDown() override {
    unmount();
    PieceList::TearDown();
  }

  void unmount() {
    if (mounted_) (void)shell("umount " + path("mnt"));
    if (!loop_device_.empty()) (void)shell("/usr/sbin/losetup -d " + loop_device_);
    mounted_ = false;
    loop_device_.clear();
  }

  // What mounting a file system of `kind` needs: its programs, root (for
  // the loop device and the mount) and FUSE.
  static std::vector<Need> needs_to_mount(const std::string& kind) {
    std::vector<Need> needs = {root_privileges()};
    if (kind == "tmpfs") needs.push_back(installed_program("/usr/bin/mount", "mount"));
    if (kind == "exfat") {
      needs.push_back(installed_program("/usr/sbin/mkfs.exfat", "exfatprogs"));
      needs.push_back(installed_program("/usr/sbin/mount.exfat-fuse", "exfat-fuse"));
      needs.push_back(installed_program("/usr/sbin/losetup", "mount"));
    }
    if (kind == "fat") {
      needs.push_back(installed_program("/usr/sbin/mkfs.fat", "dosfstools"));
      needs.push_back(installed_program("/usr/bin/fusefat", "fusefat"));
    }
    if (kind != "tmpfs") needs.push_back(need(access("/dev/fuse", R_OK | W_OK) == 0, "/dev/fuse"));
    return needs;
  }

  // Mounts a file system of `kind` ("tmpfs", "exfat", "fat") at "mnt", its
  // needs met; returns whether it could.
  Need mount(const std::string& kind) {
    std::filesystem::create_directory(path("mnt"));
    const std::string image = path("image");
    std::string reason;
    if (kind == "tmpfs") {
      if (!shell("mount -t tmpfs -o size=4m tmpfs " + path("mnt")))
        reason = "no tmpfs could be mounted";
    } else if (kind == "exfat") {
      reason = make_image("/usr/sbin/mkfs.exfat " + image);
      if (reason.empty() && !shell("/usr/sbin/losetup -f --show " + image + " >" + path("device")))
        reason = "no loop device to be had";
      if (reason.empty()) {
        loop_device_ = read_file("device");
        loop_device_.erase(loop_device_.find_last_not_of('\n') + 1);
        if (!shell("/usr/sbin/mount.exfat-fuse " + loop_device_ + " " + path("mnt") +
                   " >/dev/null"))
          reason = "exFAT could not be mounted";
      }
    } else {
      reason = make_image("/usr/sbin/mkfs.fat " + image);
      if (reason.empty() &&
          !shell("/usr/bin/fusefat -o rw+ " + image + " " + path("mnt") + " >/dev/null"))
        reason = "FAT could not be mounted";
    }
    mounted_ = reason.empty();
    return need(mounted_, kind + " mounted here (" + reason + ")");
  }

  std::string make_image(const std::string& make) {
    write_file("image", "");
    if (truncate(path("image").c_str(), 16 << 20) != 0 || !shell(make + " >/dev/null"))
      return "no image made";
    return "";
  }

  void remount(const char* how) {
    ASSERT_TRUE(shell("mount -o remount," + std::string(how) + " " + path("mnt")));
  }

  void empty_mount() {
    for (const std::string& name : listing("mnt")) std::filesystem::remove_all(path("mnt/" + name));
  }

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

 private:
  bool mounted_ = false;
  std::string loop_device_;
};

// The cases of PieceListMounts that can run only on POSIX (tests/CMakeLists.txt).
class PieceListMountsPosix : public PieceListMounts {};

// On a read-only file system every piece that would be opened for writing
// (created, or a regular file there, the container itself too) is refused
// with EROFS; a directory, a pipe or a device is told as it is anywhere,
// and a link leads where it leads. A piece refused so is no file there: the
// line after the summary still tells a gap or a missing last piece.
TEST_F(PieceListMountsPosix, AReadOnlyFileSystemIsForeseen) {
  if (target().windows)
    GTEST_SKIP() << "Wine tells no read-only volume (its open is refused as access)";
  for (const Need& needed : needs_to_mount("tmpfs")) NEEDS(needed);
  NEEDS(mount("tmpfs"));
  const std::string long_name = "mnt/" + std::string(249, 'n') + ".bin";
  const std::string refused = "cannot be created: Read-only file system";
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
      {"a link to nothing where a file may be made", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nowhere"), path("mnt/r_02.bin")); }, refused, "",
       ""},
      {"a link into a missing directory", "mnt/r.bin",
       [&] { std::filesystem::create_symlink(path("nodir/x"), path("mnt/r_01.bin")); },
       "cannot be created: No such file or directory", refused, ""},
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
    const auto line = [](const char* start, const char* path, const std::string& remark) {
      return start + std::string(path) + (remark.empty() ? "" : "\t" + remark) + "\n";
    };
    const std::string expected = c.container == long_name
                                     ? ""
                                     : columns + line("1\t6\t1\t", "mnt/r_01.bin", c.first) +
                                           line("2\t7\t2\t", "mnt/r_02.bin", c.second) +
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
            "piece\toffset\tsize\tpath\n"
            "1\t4\t1\tmnt/r_01.bin\tcannot be created: Read-only file system\n"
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
// them (p_01.BIN): its piece files, and one after a gap past its last piece,
// are found in the directory's reading as they are, on every file system,
// also where the reading compares names with their case folded (FAT, exFAT,
// and every Windows volume).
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
                                         "mnt/p_03.BIN is missing, but mnt/p_04.BIN after it "
                                         "is there: piecepack would refuse to pack\n",
                                         ".BIN"));
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listing("mnt"), (Names{"p.BIN", "p_01.BIN", "p_02.BIN", "p_03.BIN", "p_04.BIN"}));
}

INSTANTIATE_TEST_SUITE_P(, PieceListCapitals,
                         ::testing::Values(Place{"the_test_directory", ""}, Place{"exfat", "exfat"},
                                           Place{"fat", "fat"}),
                         case_name<Place>);

}  // namespace

namespace {

// On a file system that compares names loosely, a name outside ASCII in the
// directory may be taken for a piece's (ext4's case folding takes U+212A
// KELVIN SIGN for "k"): where it may, every piece path is looked up. One that
// cannot (letters that fold into no ASCII, or another extension) leaves the
// reading trusted.
TEST_F(PieceListMountsPosix, ANameOutsideAsciiThatMayStandForAPieceHasEveryPieceLookedUp) {
  if (target().windows) GTEST_SKIP() << "Wine's own view of names goes stale on FUSE";
  NEEDS(installed_strace());
  for (const Need& needed : needs_to_mount("exfat")) NEEDS(needed);
  NEEDS(mount("exfat"));
  const struct {
    std::string name;
    std::set<std::string> looked_up;
  } cases[] = {
      {"mnt/\xE2\x84\xAA_02.bin", {"mnt/k_01.bin", "mnt/k_02.bin", "mnt/k_03.bin", "mnt/k_04.bin"}},
      {"mnt/\xC3\xA9t\xC3\xA9.bin", {}},
      {"mnt/\xEF\xBD\x8B.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_mount();
    write_file("mnt/k.bin", container_of(3));
    write_file(c.name, "old");
    const RunResult listed = run_list({"mnt/k.bin"}, {}, file_calls_traced(path("trace.txt")));
    EXPECT_EQ(names_in_trace(path("trace.txt"), "mnt/k_"), c.looked_up);
    EXPECT_EQ(listed.out, one_byte_listing("mnt/k", 3, {}));
  }
}

}  // namespace
