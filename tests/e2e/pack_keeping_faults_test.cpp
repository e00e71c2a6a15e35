// piecepack keeps what the replaced container had, or refuses: each call of
// the keeping made to fail (strace), one at a time. An owner and group that
// cannot be kept (as root, also where the call answered success), a mode that
// cannot be set for a reason other than a file system without Unix modes, a list of
// attributes that cannot be read, an ACL or user attribute that cannot be
// set, an inherited ACL that cannot be taken off: refused, the old container
// as it was and no temporary file. What FAT and exFAT answer a mode change
// with, a file system without owners or attributes, a trusted attribute the
// kernel refuses and a removal of an ACL the new file does not have refused
// (ntfs-3g): packed.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

struct KeepingFault {
  std::string label;
  std::vector<std::pair<std::string, std::string>> attributes;  // the old container's
  std::vector<std::string> strace;  // the trace and the injection that make a call fail
  bool refused = false;             // true: the old container stays
  std::string reason;               // after "piecepack: 'c.bin': ", "" when packed
  bool needs_root = false;          // a trusted. attribute is root's to set
  bool nobodys = false;             // the old container is user nobody's (set as root)
  bool default_acl = false;         // the directory's default ACL gives the new file one
};

// A POSIX ACL as the kernel stores it: a version word, then entries of tag,
// permissions and id. This one gives user nobody read and write, so it is
// no mere copy of the mode (which the kernel would not store).
std::string acl_entry(std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
  std::string entry = le16(tag) + le16(permissions);
  for (int shift = 0; shift < 32; shift += 8) entry += static_cast<char>((id >> shift) & 0xFF);
  return entry;
}

std::string acl_for_nobody() {
  constexpr std::uint32_t undefined = 0xFFFFFFFF;
  return std::string("\x02\0\0\0", 4) + acl_entry(0x01, 6, undefined) +  // owner rw
         acl_entry(0x02, 6, 65534) +                                     // user nobody rw
         acl_entry(0x04, 4, undefined) +                                 // group r
         acl_entry(0x10, 6, undefined) +                                 // mask rw
         acl_entry(0x20, 0, undefined);                                  // others none
}

// The call that changes a file's owner, by both its names (32-bit x86 has
// its own).
const char* const owner_calls = "fchown,fchown32";

// The trace and the injection that make `calls` fail.
std::vector<std::string> failing(const std::string& calls, const std::string& injection) {
  return {"-e", "trace=" + calls, "-e", "inject=" + calls + ":" + injection};
}

class PiecePackKeepingFaultsPosix : public ToolCase<KeepingFault> {};

TEST_P(PiecePackKeepingFaultsPosix, RefuseOrPackAsTheManPageSays) {
  const KeepingFault& c = GetParam();
  if (target().windows) GTEST_SKIP() << "POSIX modes and extended attributes";
  NEEDS_FAULT_INJECTION();
  if (c.needs_root || c.nobodys) NEEDS(root_privileges());
  const std::string old = container_bytes({2}, "ok");
  write_file("c.bin", old);
  write_file("piece", "new");
  ASSERT_EQ(chmod(path("c.bin").c_str(), 0640), 0);
  if (c.nobodys) ASSERT_EQ(chown(path("c.bin").c_str(), 65534, 65534), 0);
#if defined(__linux__)
  for (const auto& [name, value] : c.attributes) {
    NEEDS(need(setxattr(path("c.bin").c_str(), name.c_str(), value.data(), value.size(), 0) == 0,
               "a test directory whose file system holds the attribute " + name));
  }
  if (c.default_acl) {
    const std::string acl = acl_for_nobody();
    NEEDS(need(setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0,
               "a test directory whose file system holds a default ACL"));
  }
#else
  if (!c.attributes.empty() || c.default_acl)
    GTEST_SKIP() << "extended attributes are kept on Linux only";
#endif
  const RunResult result = run_pack({"c.bin", "piece"}, {}, traced(c.strace));
  EXPECT_EQ(result.status, c.refused ? 2 : 0);
  EXPECT_EQ(result.err, c.reason.empty() ? "" : "piecepack: 'c.bin': " + c.reason + "\n");
  EXPECT_EQ(read_file("c.bin"), c.refused ? old : container_bytes({3}, "new"));
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

const char* const left = ": it is left as it is";

INSTANTIATE_TEST_SUITE_P(
    , PiecePackKeepingFaultsPosix,
    ::testing::Values(
        KeepingFault{"mode_change_fails",
                     {},
                     failing("fchmod", "error=EIO"),
                     true,
                     std::string("cannot keep its permission bits (Input/output error)") + left},
        KeepingFault{"owner_change_fails",
                     {},
                     failing(owner_calls, "error=EIO"),
                     true,
                     std::string("cannot keep its owner and group (Input/output error)") + left},
        // A FUSE driver that takes no chown: the file system has no owners.
        KeepingFault{"owner_change_not_implemented", {}, failing(owner_calls, "error=ENOSYS")},
        // Success answered, nothing kept (NFS with root_squash): as root
        // another user's container would become root's.
        KeepingFault{
            "an_owner_answered_but_not_kept",
            {},
            failing(owner_calls, "retval=0"),
            true,
            std::string("cannot keep its owner and group (Operation not permitted)") + left,
            false,
            true},
        KeepingFault{"mode_change_refused_as_on_fat", {}, failing("fchmod", "error=EPERM")},
        KeepingFault{
            "mode_change_not_implemented_as_on_exfat", {}, failing("fchmod", "error=ENOSYS")},
        KeepingFault{"attribute_list_fails",
                     {},
                     failing("listxattr", "error=EIO"),
                     true,
                     std::string("cannot list its extended attributes to keep them: "
                                 "Input/output error") +
                         left},
        // The list's size is asked first, then the list: it grew between.
        KeepingFault{"attribute_list_fails_when_read",
                     {{"user.note", "written by hand"}},
                     failing("listxattr", "error=ERANGE:when=2"),
                     true,
                     std::string("cannot list its extended attributes to keep them: Numerical "
                                 "result out of range") +
                         left},
        KeepingFault{"no_attributes_on_this_file_system",
                     {{"user.note", "written by hand"}},
                     failing("listxattr", "error=EOPNOTSUPP")},
        KeepingFault{"an_acl_that_cannot_be_set",
                     {{"system.posix_acl_access", acl_for_nobody()}},
                     failing("fsetxattr", "error=EOPNOTSUPP"),
                     true,
                     std::string("cannot keep its attribute system.posix_acl_access (Operation "
                                 "not supported)") +
                         left},
        KeepingFault{
            "a_user_attribute_that_cannot_be_set",
            {{"user.note", "written by hand"}},
            failing("fsetxattr", "error=ENOSPC"),
            true,
            std::string("cannot keep its attribute user.note (No space left on device)") + left},
        // Its name is escaped as a path is: one line, read back exactly.
        KeepingFault{"an_attribute_name_with_a_tab_and_a_newline",
                     {{"user.a\tb\nc", "x"}},
                     failing("fsetxattr", "error=EOPNOTSUPP"),
                     true,
                     std::string("cannot keep its attribute user.a\\tb\\nc (Operation not "
                                 "supported)") +
                         left},
        KeepingFault{"a_trusted_attribute_the_kernel_refuses",
                     {{"trusted.note", "root's"}},
                     failing("fsetxattr", "error=EPERM"),
                     false,
                     "",
                     true},
        // The new file takes an ACL from its directory's default one; the
        // old container had none, so it must go.
        KeepingFault{"an_inherited_acl_that_cannot_be_taken_off",
                     {},
                     failing("fremovexattr", "error=EIO"),
                     true,
                     std::string("cannot keep its attribute system.posix_acl_access "
                                 "(Input/output error)") +
                         left,
                     false,
                     false,
                     true},
        KeepingFault{"an_inherited_acl_whose_removal_is_refused",
                     {},
                     failing("fremovexattr", "error=EPERM"),
                     true,
                     std::string("cannot keep its attribute system.posix_acl_access "
                                 "(Operation not permitted)") +
                         left,
                     false,
                     false,
                     true},
        // A removal refused where the new file has no ACL to take off
        // (ntfs-3g shows every file as root's to another user): packed.
        KeepingFault{"no_acl_to_take_off_and_the_removal_refused",
                     {},
                     failing("fremovexattr", "error=EPERM")}),
    case_name<KeepingFault>);

}  // namespace
