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
// and a link leads where it leads.
TEST_F(PieceListMountsPosix, AReadOnlyFileSystemIsForeseen) {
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
