// A user on a FUSE file system that root mounted for everyone (allow_other,
// as an automounter or an fstab line does), whose files all show as root's:
// on FAT through fusefat the kernel checks no mode bit (no
// default_permissions), so the listing foresees what the split does, not
// what the modes say; on NTFS through ntfs-3g her pack is not refused for an
// ACL the new container does not have.
#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/mounted.h"

namespace {

class EveryToolSharedMountPosix : public MountedRun {
 protected:
  static RunSetup as_user() {
    RunSetup setup;
    setup.as_nobody = true;
    return setup;
  }

  // A directory of root's in the mount, with a container and a piece file
  // of root's in it.
  void mount_for_everyone(const std::string& kind) {
    for (const Need& needed : needs_to_mount(kind)) NEEDS(needed);
    NEEDS(mount(kind, true));
    std::filesystem::create_directory(path("mnt/d"));
    write_file("mnt/d/c.bin", container_bytes({3, 4}, "abcdefg"));
    write_file("mnt/d/c_02.bin", "old");
  }
};

TEST_F(EveryToolSharedMountPosix, OnFatTheListingForeseesWhatTheDriverAllows) {
  if (target().windows) GTEST_SKIP() << "FUSE mounts are native";
  mount_for_everyone("fat");
  if (HasFatalFailure() || IsSkipped()) return;
  const RunResult listed = run_list({"mnt/d/c.bin"}, {}, as_user());
  const RunResult split = run({"mnt/d/c.bin"}, {}, as_user());
  const std::string lines =
      "piece\toffset\tsize\tpath\n"
      "1\t6\t3\tmnt/d/c_01.bin\n"
      "2\t9\t4\tmnt/d/c_02.bin\treplaces an existing file\n"
      "2 pieces, 7 bytes, 0 bytes after the last piece\n";
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  EXPECT_EQ(as_split(listed.err), split.err);
  EXPECT_EQ(listed.status, split.status);
  EXPECT_EQ(split.status, 0);
  EXPECT_EQ(read_file("mnt/d/c_02.bin"), "defg");
}

TEST_F(EveryToolSharedMountPosix, OnNtfsHerPackIsNotRefusedForAnAclItHasNot) {
  if (target().windows) GTEST_SKIP() << "FUSE mounts are native";
  mount_for_everyone("ntfs");
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string container = read_file("mnt/d/c.bin");
  EXPECT_EQ(run({"mnt/d/c.bin"}, {}, as_user()).status, 0);
  const RunResult packed = run_pack({"mnt/d/c.bin"}, {}, as_user());
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(read_file("mnt/d/c.bin"), container);
}

}  // namespace
