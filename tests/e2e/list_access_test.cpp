// piecelist foresees what creating or writing a piece file meets for the
// user who runs it: a directory she may not write (each new piece), a piece
// file she may not write (her own read-only one, another user's), as the
// split then says it, line for line and with its status; root writes them
// all but an immutable or append-only one (Linux). On Windows the read-only
// attribute refuses every user.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

const std::string denied = "cannot be created: Permission denied";
const std::string not_permitted = "cannot be created: Operation not permitted";
const char* const replaces = "replaces an existing file";

// The inode flags of a piece file (chattr +i, +a), Linux alone.
#if defined(__linux__)
constexpr int immutable = FS_IMMUTABLE_FL;
constexpr int append_only = FS_APPEND_FL;

// Sets the flags on the file (0: takes them off); whether it could.
bool set_inode_flags(const std::string& file, int flags) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int now = 0;
  bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now = (now & ~(immutable | append_only)) | flags;
  set = set && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  if (fd >= 0) (void)close(fd);
  return set;
}
#else
constexpr int immutable = 1;
constexpr int append_only = 2;
bool set_inode_flags(const std::string&, int) { return false; }
#endif

// The piece file given the flags, taken off again when it goes (else the
// test's directory could not be removed).
class InodeFlags {
 public:
  InodeFlags(std::string file, int flags) : file_(std::move(file)), set_(flags != 0) {
    if (set_) set_ = set_inode_flags(file_, flags);
  }
  ~InodeFlags() {
    if (set_) (void)set_inode_flags(file_, 0);
  }
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;
  bool set() const { return set_; }

 private:
  std::string file_;
  bool set_;
};

struct AccessCase {
  std::string label;
  std::function<void(const std::string& d)> make;  // d: the directory, as a path
  bool as_nobody;
  std::map<int, std::string> remarks;
  int status;                     // the split's, and the listing's
  int flags = 0;                  // immutable, append_only, set once made
  const char* flagged = "c_02.bin";  // on this name in d ("." for d itself)
};

// Makes d/c_02.bin with "old" in it, of root's or of nobody's.
void old_second_piece(const std::string& d, bool nobodys) {
  const std::string piece = d + "/c_02.bin";
  ASSERT_EQ(std::system(("echo old >" + piece).c_str()), 0);
  ASSERT_EQ(chmod(piece.c_str(), 0644), 0);
  if (nobodys) ASSERT_EQ(chown(piece.c_str(), 65534, 65534), 0);
}

// POSIX permissions: the POSIX targets alone (tests/CMakeLists.txt).
class PieceListAccessPosix : public ToolCase<AccessCase> {};

TEST_P(PieceListAccessPosix, TheListingSaysWhatTheSplitMeets) {
  const AccessCase& c = GetParam();
  if (target().windows) GTEST_SKIP() << "POSIX permissions (Windows: the read-only case below)";
  NEEDS(root_privileges());  // for another user's run, and for root's override
  std::filesystem::create_directory(path("d"));
  write_file("d/c.bin", container_of(2));
  ASSERT_EQ(chmod(path("d").c_str(), 0777), 0);
  c.make(path("d"));
  const InodeFlags flags(path("d/") + c.flagged, c.flags);
  if (c.flags != 0)
    NEEDS(need(flags.set(), "a test directory whose file system takes chattr +i and +a (ext4)"));
  RunSetup setup;
  setup.as_nobody = c.as_nobody;
  const RunResult listed = run_list({"d/c.bin"}, {}, setup);
  const std::string lines = one_byte_listing("d/c", 2, c.remarks);
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  const RunResult split = run({"d/c.bin"}, {}, setup);
  EXPECT_EQ(as_split(listed.err), split.err);
  EXPECT_EQ(listed.status, split.status);
  EXPECT_EQ(split.status, c.status);
}

const AccessCase access_cases[] = {
    {"a directory she may not write",
     [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0555), 0); },
     true,
     {{1, denied}, {2, denied}},
     2},
    {"her own read-only piece",
     [](const std::string& d) {
       const std::string piece = d + "/c_01.bin";
       ASSERT_EQ(std::system(("echo old >" + piece).c_str()), 0);
       ASSERT_EQ(chown(piece.c_str(), 65534, 65534), 0);
       ASSERT_EQ(chmod(piece.c_str(), 0444), 0);
     },
     true,
     {{1, denied}},
     2},
    {"another user's piece",
     [](const std::string& d) {
       const std::string piece = d + "/c_02.bin";
       ASSERT_EQ(std::system(("echo old >" + piece).c_str()), 0);
       ASSERT_EQ(chmod(piece.c_str(), 0644), 0);
     },
     true,
     {{2, denied}},
     2},
    // Its mode lets its group write it: access(2) tells that she is not in it.
    {"another user's piece that its group may write",
     [](const std::string& d) {
       const std::string piece = d + "/c_02.bin";
       ASSERT_EQ(std::system(("echo old >" + piece).c_str()), 0);
       ASSERT_EQ(chmod(piece.c_str(), 0660), 0);
     },
     true,
     {{2, denied}},
     2},
    {"a read-only piece and directory, for root",
     [](const std::string& d) {
       const std::string piece = d + "/c_01.bin";
       ASSERT_EQ(std::system(("echo old >" + piece).c_str()), 0);
       ASSERT_EQ(chmod(piece.c_str(), 0444), 0);
       ASSERT_EQ(chmod(d.c_str(), 0555), 0);
     },
     false,
     {{1, replaces}},
     0},
    // The kernel refuses to open an immutable file for writing to everyone,
    // before any permission; an append-only one after the permission, to an
    // open without O_APPEND as the split's is.
    {"an immutable piece, for root",
     [](const std::string& d) { old_second_piece(d, false); },
     false,
     {{2, not_permitted}},
     2,
     immutable},
    {"an append-only piece, for root",
     [](const std::string& d) { old_second_piece(d, false); },
     false,
     {{2, not_permitted}},
     2,
     append_only},
    {"another user's immutable piece",
     [](const std::string& d) { old_second_piece(d, false); },
     true,
     {{2, not_permitted}},
     2,
     immutable},
    {"another user's append-only piece",
     [](const std::string& d) { old_second_piece(d, false); },
     true,
     {{2, denied}},
     2,
     append_only},
    {"her own append-only piece",
     [](const std::string& d) { old_second_piece(d, true); },
     true,
     {{2, not_permitted}},
     2,
     append_only},
    // Nothing can be created in an immutable directory, by root either.
    {"an immutable directory, for root",
     [](const std::string&) {},
     false,
     {{1, not_permitted}, {2, not_permitted}},
     2,
     immutable,
     "."},
};

INSTANTIATE_TEST_SUITE_P(, PieceListAccessPosix, ::testing::ValuesIn(access_cases),
                         case_name<AccessCase>);

// The read-only attribute refuses every user: the listing says it, with the
// split's line. (Wine, run as root, writes the file all the same: the
// listing's line alone is checked.)
class PieceListAccessWindows : public ToolRun {};

TEST_F(PieceListAccessWindows, AReadOnlyPieceFileIsForeseen) {
  if (!target().windows) GTEST_SKIP() << "the Windows read-only attribute";
  ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
  write_file("c.bin", container_of(2));
  write_file("c_01.bin", "old");
  ASSERT_EQ(run_program(target().helper_exe, {"set-attributes", "c_01.bin", "1"}, {}, {}).status,
            0);
  const RunResult listed = run_list({"c.bin"});
  const std::string access_denied = windows_error_text(win32_access_denied);
  const std::string lines = one_byte_listing("c", 2, {{1, "cannot be created: " + access_denied}});
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  EXPECT_EQ(listed.err, "piecelist: 'c_01.bin': cannot create piece: " + access_denied + "\n");
  EXPECT_EQ(listed.status, 2);
}

}  // namespace
