// Where piecepack puts the new container, and what status tells of it: it
// replaces only the container it checked (a file put there while the pack
// runs is left as it is), and a new one goes only where still nothing is;
// it keeps exactly the replaced container's ACL and gives a new one what
// creating a file there gives; a directory it cannot sync, a time the file
// system cannot hold, a file system that loses a rewrite (FAT through
// FUSE), and paths refused before any temporary file is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackPlaces : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    write_file("piece", "new bytes");
  }
  int shell(const std::string& command) const {
    return std::system(("cd '" + dir_ + "' && " + command).c_str());
  }
  std::string shell_output(const std::string& command) const {
    const std::string out = path("shell.out");
    (void)shell(command + " >'" + out + "' 2>&1");
    std::string text = read_file("shell.out");
    std::remove(out.c_str());
    return text;
  }
  const std::string old = container_bytes({2}, "ok");
  const std::string packed = container_bytes({9}, "new bytes");
};

// A file system mounted in the test's directory, unmounted and its loop
// device (if any) let go when the test ends.
struct Mounted {
  std::string where;
  std::string device;
  ~Mounted() {
    if (!where.empty() && std::system(("umount '" + where + "'").c_str()) != 0)
      ADD_FAILURE() << "cannot unmount " << where;
    if (!device.empty() && std::system(("losetup -d " + device).c_str()) != 0)
      ADD_FAILURE() << "cannot let go of " << device;
  }
};

// A file put at the container's path while the pack runs: renamed over the
// old container, written into it, or made where there was none. strace
// holds the pack's sync long enough; the shell does it as soon as the
// pack's temporary file is there (by name, or as the unnamed file it holds
// open), so after the container was checked.
TEST_F(PiecePackPlaces, AFilePutThereWhileThePackRunsIsLeftAsItIs) {
  NEEDS(installed_strace());
  // strace runs under the shell, so that its injections count the pack's
  // calls alone; the unnamed file shows among the open files of every
  // process as "DIR/#INODE (deleted)".
  const std::string script =
      "\"$@\" & pid=$!; tries=0; "
      "until ls -a | grep -q piecepack- || "
      "ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q \"$PWD/#[0-9]* (deleted)\" || "
      "[ $tries -gt 2000 ]; do sleep 0.01; tries=$((tries + 1)); done; ";
  const struct {
    std::string label;
    bool old_there;
    std::string action;
    std::string reason;
    bool named_temporary;  // the unnamed file refused, so that a named one is made
  } cases[] = {
      {"renamed over it", true, "cp other.bin moved.bin && mv moved.bin c.bin",
       "the file there changed while the pack was made", false},
      {"written into it", true, "cp other.bin c.bin",
       "the file there changed while the pack was made", false},
      {"made where none was", false, "cp other.bin c.bin",
       "a file appeared there while the pack was made", false},
      {"made where none was, beside a named temporary file", false, "cp other.bin c.bin",
       "a file appeared there while the pack was made", true},
  };
  for (const auto& c : cases) {
    if (c.named_temporary && target().windows) continue;  // Wine's is always named
    SCOPED_TRACE(c.label);
    std::remove(path("c.bin").c_str());
    write_file("other.bin", "a video, say: no container");
    std::vector<std::string> injections;
    if (c.named_temporary) {
      const int unnamed = unnamed_file_open({"c.bin", "piece"});
      ASSERT_GT(unnamed, 0) << "no O_TMPFILE open: this file system makes no unnamed file";
      std::remove(path("c.bin").c_str());
      injections = {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed)};
    }
    if (c.old_there) write_file("c.bin", old);
    RunSetup setup =
        traced({"-e", "trace=fsync,openat", "-e", "inject=fsync:delay_enter=1500000:when=1"});
    setup.wrapper.insert(setup.wrapper.end(), injections.begin(), injections.end());
    setup.wrapper.insert(setup.wrapper.begin(),
                         {"/bin/sh", "-c", script + c.action + "; wait $pid", "sh"});
    const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "piecepack: 'c.bin': " + c.reason + ": it is left as it is\n");
    EXPECT_EQ(read_file("c.bin"), read_file("other.bin"));
    EXPECT_EQ(listing(), (Names{"c.bin", "other.bin", "piece"}));
  }
}

// The cases of PiecePackPlaces that can run only on POSIX (tests/CMakeLists.txt).
class PiecePackPlacesPosix : public PiecePackPlaces {};

// Where the container's time is not what was set once it is in place (FAT
// through FUSE gives a renamed file the rename's moment), it is set again,
// but only on the file the pack put there: another program's file renamed
// over it meanwhile keeps its time. strace holds the look at the time (and
// makes it see none, as if the time had not held) until the shell has put
// the other file there.
TEST_F(PiecePackPlacesPosix, TheTimeSetAgainIsNeverSetOnAnotherFile) {
  NEEDS(installed_strace());
  write_file("c.bin", old);
  write_file("other.bin", "a video, say: no container");
  // A time of its own: files written a moment apart may get the same one.
  const timespec other_time[2] = {{1000000000, 0}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("other.bin").c_str(), other_time, 0), 0);
  const std::string script =
      "\"$@\" & pid=$!; tries=0; "
      "until cmp -s c.bin packed.bin || [ $tries -gt 2000 ]; do sleep 0.01; "
      "tries=$((tries + 1)); done; mv other.bin c.bin; wait $pid";
  write_file("packed.bin", packed);
  RunSetup setup = traced(
      {"-e", "trace=statx", "-e", "inject=statx:retval=0:delay_enter=1500000:when=1"});
  setup.wrapper.insert(setup.wrapper.begin(), {"/bin/sh", "-c", script, "sh"});
  const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file("c.bin"), "a video, say: no container");
  struct stat after {};
  ASSERT_EQ(stat(path("c.bin").c_str(), &after), 0);
  EXPECT_EQ(modified_time(after).tv_sec, 1000000000);
  EXPECT_EQ(modified_time(after).tv_nsec, 123456789);
}

// A new container goes where still nothing is in one step where the file
// system has one (renameat2's RENAME_NOREPLACE, else a hard link); where it
// has neither (FAT), the path is looked at just before the rename.
TEST_F(PiecePackPlacesPosix, ANewContainerIsPutInPlaceWithoutReplacingAnything) {
  NEEDS_FAULT_INJECTION();
  const int unnamed = unnamed_file_open({"c.bin", "piece"});
  ASSERT_GT(unnamed, 0) << "no O_TMPFILE open: this file system makes no unnamed file";
  const std::vector<std::string> named = {
      "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed)};
  const struct {
    std::string label;
    std::vector<std::string> injections;
  } cases[] = {
      {"renameat2", {}},
      {"a hard link", {"-e", "inject=renameat2:error=EINVAL"}},
      {"a look and a rename",
       {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=link,linkat:error=EPERM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(path("c.bin").c_str());
    std::vector<std::string> strace = {"-e", "trace=openat,renameat2,link,linkat"};
    strace.insert(strace.end(), named.begin(), named.end());
    strace.insert(strace.end(), c.injections.begin(), c.injections.end());
    const RunResult result = run_pack({"c.bin", "piece"}, {}, traced(strace));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("c.bin"), packed);
    EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
  }
}

// A replaced container keeps exactly its own ACL, none where it had none
// (not what the directory's default ACL would give a new file), and its
// temporary file is readable by its owner alone while it is written; a new
// container gets what touch would give it there.
TEST_F(PiecePackPlacesPosix, AReplacedContainerKeepsExactlyItsAclANewOneGetsTheDirectorysDefault) {
  if (target().windows) GTEST_SKIP() << "POSIX ACLs";
  NEEDS(installed_program("/usr/bin/setfacl", "acl"));
  NEEDS(installed_program("/usr/bin/getfacl", "acl"));
  NEEDS(need(shell("setfacl -d -m u:nobody:rwx . 2>/dev/null") == 0,
             "a test directory whose file system holds ACLs"));
  const auto acl_of = [&](const std::string& name) {
    return shell_output("getfacl -c '" + name + "'");
  };
  const struct {
    std::string label;
    std::string own_acl;  // setfacl -m entries, "" for none
    mode_t mode;
  } cases[] = {
      {"no ACL of its own", "", 0640},
      {"an ACL of its own", "u:daemon:r", 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("c.bin", old);
    ASSERT_EQ(shell("setfacl -b c.bin"), 0);
    ASSERT_EQ(chmod(path("c.bin").c_str(), c.mode), 0);
    if (!c.own_acl.empty()) ASSERT_EQ(shell("setfacl -m " + c.own_acl + " c.bin"), 0);
    const std::string before = acl_of("c.bin");
    const RunResult result = run_pack({"c.bin", "piece"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("c.bin"), packed);
    EXPECT_EQ(acl_of("c.bin"), before);
  }
  ASSERT_EQ(shell("touch touched"), 0);
  const RunResult result = run_pack({"new.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(acl_of("new.bin"), acl_of("touched"));
  EXPECT_NE(acl_of("new.bin").find("user:nobody:rwx"), std::string::npos);
}

// While it is written, the temporary file of a container to be replaced is
// its owner's alone: made with mode 0600, which a default ACL's mask follows
// (it takes over the old container's mode only when complete). A new one is
// made as any file: 0666, less the umask or as the default ACL says.
TEST_F(PiecePackPlacesPosix, ATemporaryFileIsReadableByNoMoreThanItsContainerWillBe) {
  NEEDS_FAULT_INJECTION();
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    std::remove(path("c.bin").c_str());
    if (replacing) write_file("c.bin", old);
    RunSetup setup = traced({"-e", "trace=openat"}, path("trace.txt"));
    ASSERT_EQ(run_pack({"c.bin", "piece"}, {}, setup).status, 0);
    const std::string trace = read_file("trace.txt");
    std::remove(path("trace.txt").c_str());
    const std::size_t made = trace.find("O_TMPFILE");
    ASSERT_NE(made, std::string::npos) << trace;
    const std::string call = trace.substr(made, trace.find('\n', made) - made);
    EXPECT_NE(call.find(replacing ? ", 0600)" : ", 0666)"), std::string::npos) << call;
  }
}

// A directory the user may write but not read (mode 333) cannot be opened
// to be synced: the container is whole and synced, and in place; a warning
// says that its rename may not survive a crash, and the status stays 0.
TEST_F(PiecePackPlacesPosix, ADirectoryThatCannotBeOpenedToBeSyncedGetsAWarning) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  std::filesystem::create_directory(path("d"));
  write_file("d/c.bin", old);
  ASSERT_EQ(chmod(path("d/c.bin").c_str(), 0666), 0);
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  RunSetup nobody;
  nobody.as_nobody = true;
  for (const char* container : {"d/c.bin", "d/new.bin"}) {
    SCOPED_TRACE(container);
    const RunResult result = run_pack({container, "piece"}, {}, nobody);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::string("piecepack: warning: '") + container +
                              "': the new container is in place, but may not survive a crash: "
                              "its directory cannot be opened to be synced: Permission denied\n");
    EXPECT_EQ(read_file(container), packed);
  }
  ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);
  EXPECT_EQ(listing("d"), (Names{"c.bin", "new.bin"}));
}

// A time the file system cannot hold (ext4 with 128-byte inodes ends in
// 2038) does not keep the container out of place: it is there, with the
// time the file system gave it, and the status and the line say so.
TEST_F(PiecePackPlacesPosix, ATimeTheFileSystemCannotHoldIsToldWithTheContainerInPlace) {
  if (target().windows) GTEST_SKIP() << "a Linux file system on a loop device";
  NEEDS(installed_program("/usr/sbin/mkfs.ext4", "e2fsprogs"));
  NEEDS(installed_program("/usr/sbin/losetup", "mount"));
  NEEDS(root_privileges());
  ASSERT_EQ(truncate((write_file("ext4.img", ""), path("ext4.img")).c_str(), 8 << 20), 0);
  ASSERT_EQ(shell("/usr/sbin/mkfs.ext4 -q -I 128 ext4.img >/dev/null 2>&1"), 0);
  std::string device = shell_output("/usr/sbin/losetup -f --show ext4.img");
  device.erase(device.find_last_not_of('\n') + 1);
  NEEDS(need(device.rfind("/dev/", 0) == 0, "a loop device"));
  const Mounted loop{"", device};
  std::filesystem::create_directory(path("mnt"));
  ASSERT_EQ(shell("mount " + device + " mnt"), 0);
  const Mounted mounted{path("mnt"), ""};
  const timespec in_2050[2] = {{2'538'000'000, 0}, {2'538'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("piece").c_str(), in_2050, 0), 0);
  for (const char* form : {"new", "replaced"}) {
    SCOPED_TRACE(form);
    const RunResult result = run_pack({"mnt/c.bin", "piece"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "piecepack: 'mnt/c.bin': cannot set time: Operation not supported: the new "
              "container is in place\n");
    EXPECT_EQ(read_file("mnt/c.bin"), packed);
    EXPECT_EQ(listing("mnt"), (Names{"c.bin", "lost+found/"}));
  }
}

// An empty FAT12 file system of 8 MiB, as mkfs.fat makes it: boot sector,
// two file allocation tables, a root directory of 512 entries.
std::string fat12_image() {
  std::string image(8 << 20, '\0');
  const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'm',  'k',  'f',  's',  '.',  'f',  'a',  't',
                                0x00, 0x02, 0x04, 0x04, 0x00, 0x02, 0x00, 0x02, 0x00, 0x40, 0xF8,
                                0x0C, 0x00, 0x20, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x80, 0x00, 0x29, 0x87, 0x4D, 0x2C, 0x35, 'N',
                                'O',  ' ',  'N',  'A',  'M',  'E',  ' ',  ' ',  ' ',  ' ',  'F',
                                'A',  'T',  '1',  '2',  ' ',  ' ',  ' '};
  image.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
  image[510] = '\x55';
  image[511] = '\xAA';
  for (const std::size_t table : {std::size_t{2048}, std::size_t{8192}})
    image.replace(table, 3, "\xF8\xFF\xFF");
  return image;
}

// FAT through FUSE (fusefat) loses a rewrite at an earlier offset, answers
// a read on the writing descriptor from what it holds, keeps no last-write
// time set alone, and gives a renamed file the rename's moment as its time:
// a container that fits the write buffer is written front to back and read
// back anew, its time set again once it is in place, so it packs, its
// pieces split with its time, and all is there as written, times too, once
// mounted again. Under Wine the same, through Wine's calls.
TEST_F(PiecePackPlaces, FatThroughFusePacks) {
  NEEDS(installed_program("/usr/bin/fusefat", "fusefat"));
  NEEDS(root_privileges());
  NEEDS(need(access("/dev/fuse", R_OK | W_OK) == 0, "/dev/fuse"));
  write_file("fat.img", fat12_image());
  // FAT holds even seconds only: a time it can hold.
  const timespec even[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("piece").c_str(), even, 0), 0);
  std::filesystem::create_directory(path("mnt"));
  const auto mount = [&] { return shell("/usr/bin/fusefat -o rw+ fat.img mnt >/dev/null 2>&1"); };
  ASSERT_EQ(mount(), 0);
  {
    const Mounted mounted{path("mnt"), ""};
    RunResult result = run_pack({"mnt/c.bin", "piece"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    result = run_pack({"mnt/c.bin", "piece", "piece"});  // over the old one
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(run({"mnt/c.bin"}).status, 0);
    result = run_pack({"mnt/c.bin"});  // its own pieces
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
  ASSERT_EQ(mount(), 0);
  const Mounted mounted{path("mnt"), ""};
  EXPECT_EQ(read_file("mnt/c.bin"), container_bytes({9, 9}, "new bytesnew bytes"));
  EXPECT_EQ(listing("mnt"), (Names{"c.bin", "c_01.bin", "c_02.bin"}));
  for (const char* file : {"mnt/c.bin", "mnt/c_01.bin", "mnt/c_02.bin"}) {
    struct stat status {};
    ASSERT_EQ(stat(path(file).c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_mtime, even[1].tv_sec) << file;
  }
}

// The same loss made by strace (the header's rewrite answered as written,
// nothing written): a container larger than the write buffer, whose header
// is written again at the end, is refused with the reason; one that fits is
// written front to back, never at an earlier offset.
TEST_F(PiecePackPlacesPosix, ALostRewriteIsFoundAndASmallContainerNeedsNone) {
  NEEDS_FAULT_INJECTION();
  write_file("large", std::string(32767, 'L'));
  const std::vector<std::string> large(40, "large");
  const std::string header_bytes = std::to_string(2 + 2 * large.size());
  const RunSetup lost =
      traced({"-e", "trace=pwrite64", "-e", "inject=pwrite64:retval=" + header_bytes});
  write_file("c.bin", old);
  Names args = {"c.bin"};
  args.insert(args.end(), large.begin(), large.end());
  RunResult result = run_pack(args, {}, lost);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'c.bin': the file system did not keep what was written: it is left as it "
            "is\n");
  EXPECT_EQ(read_file("c.bin"), old);
  EXPECT_EQ(listing(), (Names{"c.bin", "large", "piece"}));

  // Written front to back: no write at an earlier offset, which would fail here.
  result = run_pack({"c.bin", "piece", "large"}, {},
                    traced({"-e", "trace=pwrite64", "-e", "inject=pwrite64:error=EIO"}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("c.bin"), container_bytes({9, 32767}, "new bytes" + std::string(32767, 'L')));
}

// What names no place for a container is refused before any temporary file
// is made: an empty path, a container whose piece names would be too long
// for a file name (as piecesplit could not write them), and a path through
// /proc/self/fd to a file that was deleted (its link names "... (deleted)").
TEST_F(PiecePackPlaces, PathsThatNameNoPlaceAreRefusedBeforeAnythingIsMade) {
  const std::string long_name(254, 'n');  // its pieces: 257 bytes
  const std::string too_long = reason_text("File name too long", win32_filename_exced_range);
  struct Case {
    std::string label;
    Names args;
    std::string err;
    std::vector<std::string> wrapper;
  };
  std::vector<Case> cases = {
      {"an empty path", {"", "piece"}, "piecepack: '': the path is empty\n", {}},
      {"piece names too long for a file name",
       {long_name, "piece"},
       "piecepack: '" + long_name + "': path too long for piece names ('" + long_name +
           "_01': " + too_long + ")\n",
       {}},
      {"own piece names too long for a file name",
       {long_name},
       "piecepack: '" + long_name + "': path too long for piece names ('" + long_name +
           "_01': " + too_long + ")\n",
       {}},
  };
  if (!target().windows) {
    cases.push_back({"a deleted file through /proc/self/fd",
                     {"/proc/self/fd/3", "piece"},
                     "piecepack: '/proc/self/fd/3': it leads to a file no longer in any "
                     "directory: it is left as it is\n",
                     {"/bin/sh", "-c", "exec 3<c.bin && rm c.bin && exec \"$@\"", "sh"}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("c.bin", old);
    // Natively the trace shows that no temporary file was made at all.
    RunSetup setup;
    if (!target().windows) {
      NEEDS(installed_strace());
      setup = traced({"-e", "trace=openat"}, path("trace.txt"));
    }
    setup.wrapper.insert(setup.wrapper.end(), c.wrapper.begin(), c.wrapper.end());
    const RunResult result = run_pack(c.args, {}, setup);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    const std::string trace = read_file("trace.txt");
    EXPECT_EQ(trace.find("O_TMPFILE"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("piecepack-"), std::string::npos) << trace;
    std::remove(path("trace.txt").c_str());
    const Names left = listing();
    EXPECT_TRUE(left == (Names{"c.bin", "piece"}) || left == (Names{"piece"})) << left.size();
  }
}

}  // namespace
