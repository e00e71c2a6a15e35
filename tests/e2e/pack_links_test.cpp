// A container reached through a symbolic link is replaced where the link
// points, however far: in another directory, on another file system (where
// no rename from the link's directory could reach), at a path longer than
// MAX_PATH (Windows). The link stays, and nothing is left beside either.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

struct LinkCase {
  std::string label;
  std::string directory;       // where the container lies, under the test's directory
  bool mounted = false;        // a small tmpfs is mounted there (as root)
  bool past_max_path = false;  // its full Windows path is longer than MAX_PATH
};

// A file system mounted for the test, unmounted when it ends.
struct Unmount {
  std::string where;
  ~Unmount() {
    if (where.empty()) return;
    const int unmounted = std::system(("umount '" + where + "' 2>/dev/null").c_str());
    (void)unmounted;
  }
};

class PiecePackLinks : public ToolCase<LinkCase> {};

TEST_P(PiecePackLinks, TheContainerIsReplacedWhereTheLinkPoints) {
  const LinkCase& c = GetParam();
  std::filesystem::create_directories(path(c.directory));
  Unmount unmount;
  if (c.mounted) {
    NEEDS(root_privileges());
    NEEDS(need(
        std::system(
            ("mount -t tmpfs -o size=1m tmpfs '" + path(c.directory) + "' 2>/dev/null").c_str()) ==
            0,
        "a tmpfs mount"));
    unmount.where = path(c.directory);
  }
  const std::string old = container_bytes({2}, "ok");
  write_file(c.directory + "/c.bin", old);
  write_file("piece", "new");
  std::filesystem::create_symlink(c.directory + "/c.bin", path("link.bin"));
  if (target().windows && c.past_max_path)
    ASSERT_GT(("Z:" + path(c.directory + "/c.bin")).size(), 260u);

  const RunResult result = run_pack({"link.bin", "piece"});
  if (target().windows && c.past_max_path && result.status == 2) {
    // Wine learns no final path past MAX_PATH (real Windows does): the pack
    // is refused, and the old container is as it was.
    EXPECT_EQ(
        result.err.rfind("piecepack: 'link.bin': cannot create a temporary file beside it: ", 0),
        0u)
        << result.err;
    EXPECT_EQ(read_file(c.directory + "/c.bin"), old);
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(c.directory + "/c.bin"), container_bytes({3}, "new"));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
  EXPECT_EQ(listing(c.directory), Names{"c.bin"});
  const std::string top = c.directory.substr(0, c.directory.find('/')) + "/";
  Names expected = {top, "link.bin", "piece"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(, PiecePackLinks,
                         ::testing::Values(LinkCase{"another_directory", "elsewhere/sub"},
                                           LinkCase{"another_file_system", "mnt", true},
                                           // Three directories of 80 characters: past MAX_PATH
                                           // (260) in full, within what a link may hold.
                                           LinkCase{"a_path_past_max_path",
                                                    std::string(80, 'a') + "/" +
                                                        std::string(80, 'b') + "/" +
                                                        std::string(80, 'c'),
                                                    false, true}),
                         case_name<LinkCase>);

}  // namespace
