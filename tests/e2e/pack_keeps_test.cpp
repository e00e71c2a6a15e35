// piecepack replaces a user's container as its owner had it: owner, group,
// permission bits, ACL and extended attributes, and where a link points;
// a new container gets what the umask leaves. Run as root against files of
// another user, and as that user.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

constexpr uid_t nobody = 65534;
constexpr gid_t shared_group = 100;  // "users": a group nobody is not in unless given

class PiecePackKeepsPosix : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (target().windows) GTEST_SKIP() << "POSIX owners, modes and attributes";
    write_file("piece", "new");
  }
  struct stat status_of(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(stat(path(name).c_str(), &status), 0) << name;
    return status;
  }
  // An old container with this owner, group and mode.
  void write_old(uid_t owner, gid_t group, mode_t mode) {
    write_file("c.bin", container_bytes({2}, "ok"));
    ASSERT_EQ(chown(path("c.bin").c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path("c.bin").c_str(), mode), 0);
  }
};

TEST_F(PiecePackKeepsPosix, OwnerGroupAndModeAsTheyWere) {
  NEEDS(root_privileges());  // owners are changed as root
  const struct {
    std::string label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    RunSetup setup;
    uid_t owner_after;
    gid_t group_after;
    mode_t mode_after;
  } cases[] = {
      // Root keeps all, the set-ID bits with the owner and group they belong to.
      {"root over another user's file", nobody, nobody, 06755, RunSetup{}, nobody, nobody, 06755},
      // A user keeps the group she is in, and its set-group-ID bit; the
      // owner is hers now, so the set-user-ID bit goes.
      {"a member of the group", 0, shared_group, 06664,
       [] {
         RunSetup setup;
         setup.as_nobody = true;
         setup.groups = {std::to_string(shared_group)};
         return setup;
       }(),
       nobody, shared_group, 02664},
      // Not in the group: it cannot be kept, nor its set-group-ID bit.
      {"a user outside the group", 0, shared_group, 02666,
       [] {
         RunSetup setup;
         setup.as_nobody = true;
         return setup;
       }(),
       nobody, nobody, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_old(c.owner, c.group, c.mode);
    const RunResult result = run_pack({"c.bin", "piece"}, {}, c.setup);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("c.bin"), container_bytes({3}, "new"));
    const struct stat after = status_of("c.bin");
    EXPECT_EQ(after.st_uid, c.owner_after);
    EXPECT_EQ(after.st_gid, c.group_after);
    EXPECT_EQ(after.st_mode & 07777, c.mode_after);
  }
}

#if defined(__linux__)
// A POSIX ACL as the kernel stores it: a version word, then entries of
// tag, permissions and id.
std::string acl_entry(std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
  std::string entry = le16(tag) + le16(permissions);
  for (int shift = 0; shift < 32; shift += 8) entry += static_cast<char>((id >> shift) & 0xFF);
  return entry;
}

// An old container whose ACL gives user nobody read and write, and which
// has a user attribute.
class PiecePackKeepsAttributesPosix : public PiecePackKeepsPosix {
 protected:
  void SetUp() override {
    PiecePackKeepsPosix::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    NEEDS(root_privileges());  // the container is root's
    write_old(0, 0, 0640);
    if (HasFatalFailure()) return;
    constexpr std::uint32_t undefined = 0xFFFFFFFF;
    acl = std::string("\x02\0\0\0", 4) + acl_entry(0x01, 6, undefined) +  // owner rw
          acl_entry(0x02, 6, nobody) +                                    // user nobody rw
          acl_entry(0x04, 4, undefined) +                                 // group r
          acl_entry(0x10, 6, undefined) +                                 // mask rw
          acl_entry(0x20, 0, undefined);                                  // others none
    const bool held =
        setxattr(path("c.bin").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) ==
            0 &&
        setxattr(path("c.bin").c_str(), "user.note", note.data(), note.size(), 0) == 0;
    NEEDS(need(held, "a test directory whose file system holds ACLs and user attributes"));
  }
  std::string acl;
  const std::string note = "written by hand";
};

TEST_F(PiecePackKeepsAttributesPosix, AclAndExtendedAttributesAsTheyWere) {
  const mode_t mode = status_of("c.bin").st_mode & 07777;  // rw-rw----: the mask is the group's
  ASSERT_EQ(mode, 0660u);

  const RunResult result = run_pack({"c.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  char value[256];
  ssize_t length = getxattr(path("c.bin").c_str(), "system.posix_acl_access", value, sizeof value);
  EXPECT_EQ(std::string(value, length > 0 ? static_cast<std::size_t>(length) : 0), acl);
  length = getxattr(path("c.bin").c_str(), "user.note", value, sizeof value);
  EXPECT_EQ(std::string(value, length > 0 ? static_cast<std::size_t>(length) : 0), note);
  EXPECT_EQ(status_of("c.bin").st_mode & 07777, mode);
}

// Where one of them cannot be kept, the pack is refused.
TEST_F(PiecePackKeepsAttributesPosix, AnAttributeThatCannotBeKeptRefusesThePack) {
  NEEDS_FAULT_INJECTION();
  const std::string packed = read_file("c.bin");
  const RunResult result =
      run_pack({"c.bin", "piece", "piece"}, {},
               traced({"-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP:when=2"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("piecepack: 'c.bin': cannot keep its attribute ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find(" (Operation not supported): it is left as it is\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_file("c.bin"), packed);
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}
#endif

TEST_F(PiecePackKeepsPosix, ANewContainerGetsWhatTheUmaskLeaves) {
  RunSetup setup;
  setup.wrapper = {"/bin/sh", "-c", "umask 077; exec \"$@\"", "sh"};
  const RunResult result = run_pack({"new.bin", "piece"}, {}, setup);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(status_of("new.bin").st_mode & 07777, 0600u);
}

// A relative link is read from its own directory: sub/link.bin -> c.bin is
// sub/c.bin, never ./c.bin.
TEST_F(PiecePackKeepsPosix, ALinkIsFollowedFromItsOwnDirectory) {
  std::filesystem::create_directory(path("sub"));
  const std::string old = container_bytes({2}, "ok");
  write_file("c.bin", old);
  write_file("sub/c.bin", old);
  std::filesystem::create_symlink("c.bin", path("sub/link.bin"));
  const RunResult result = run_pack({"sub/link.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("sub/c.bin"), container_bytes({3}, "new"));
  EXPECT_EQ(read_file("c.bin"), old);
  EXPECT_TRUE(std::filesystem::is_symlink(path("sub/link.bin")));
  EXPECT_EQ(listing("sub"), (Names{"c.bin", "link.bin"}));
}

// A directory the user may not write: no temporary file, the old one kept.
TEST_F(PiecePackKeepsPosix, ADirectoryThatCannotBeWrittenIsTold) {
  std::filesystem::create_directory(path("ro"));
  const std::string old = container_bytes({2}, "ok");
  write_file("ro/c.bin", old);
  ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
  RunSetup setup;
  setup.as_nobody = geteuid() == 0;
  const RunResult result = run_pack({"ro/c.bin", "piece"}, {}, setup);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'ro/c.bin': cannot create a temporary file beside it: Permission denied\n");
  EXPECT_EQ(read_file("ro/c.bin"), old);
  EXPECT_EQ(listing("ro"), (Names{"c.bin"}));
}

}  // namespace
