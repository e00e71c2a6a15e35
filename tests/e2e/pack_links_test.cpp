// A container reached through a symbolic link is replaced where the link
// points, however far: in another directory, on another file system (where
// no rename from the link's directory could reach), at a path longer than
// MAX_PATH (Windows). The link stays, and nothing is left beside either.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

struct LinkCase {
  std::string label;
  std::string directory;       // where the container lies, under the test's directory
  bool mounted = false;        // a small disk is mounted there (as root)
  bool past_max_path = false;  // its full Windows path is longer than MAX_PATH
};

class PiecePackLinks : public ToolCase<LinkCase> {};

TEST_P(PiecePackLinks, TheContainerIsReplacedWhereTheLinkPoints) {
  const LinkCase& c = GetParam();
  std::unique_ptr<SmallDisk> disk;
  if (c.mounted) {
    NEEDS(root_privileges());
    disk = std::make_unique<SmallDisk>(path(c.directory));
    NEEDS(need(disk->mounted, "a tmpfs mount"));
  } else {
    std::filesystem::create_directories(path(c.directory));
  }
  const std::string old = container_bytes({2}, "ok");
  write_file(c.directory + "/c.bin", old);
  write_file("piece", "new");
  std::filesystem::create_symlink(c.directory + "/c.bin", path("link.bin"));
  if (target().windows && c.past_max_path)
    ASSERT_GT(("Z:" + path(c.directory + "/c.bin")).size(), 260u);

  const RunResult result = run_pack({"link.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(c.directory + "/c.bin"), container_bytes({3}, "new"));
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

// Under Wine, a target past MAX_PATH on another drive than the link's: the
// system gives no final path there, and the target's path from its volume's
// root is on Wine's C: drive (the prefix's drive_c), not on the link's Z:.
class PiecePackLinksWindows : public ToolRun {};

TEST_F(PiecePackLinksWindows, ATargetOnAnotherDrivePastMaxPathIsReplacedWhereItLies) {
  if (!target().windows) GTEST_SKIP() << "Windows drives under Wine";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr) << "the Windows tests run with WINEPREFIX set";
  // A directory of the test's own name there, removed at the end.
  const std::string own_name = std::filesystem::path(path("")).parent_path().filename().string();
  const std::string top = std::string(prefix) + "/drive_c/" + own_name;
  const std::string directory = top + "/" + std::string(80, 'a') + "/" + std::string(80, 'b') +
                                "/" + std::string(80, 'c') + "/" + std::string(80, 'd');
  std::filesystem::create_directories(directory);
  const std::string old = container_bytes({2}, "ok");
  write_file("piece", "new");
  { std::ofstream(directory + "/c.bin", std::ios::binary) << old; }
  std::filesystem::create_symlink(directory + "/c.bin", path("link.bin"));
  const RunResult result = run_pack({"link.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::ifstream in(directory + "/c.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), container_bytes({3}, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
  Names beside;
  const std::filesystem::directory_iterator entries(directory);
  std::transform(begin(entries), end(entries), std::back_inserter(beside),
                 [](const std::filesystem::directory_entry& entry) {
                   return entry.path().filename().string();
                 });
  EXPECT_EQ(beside, Names{"c.bin"});
  std::filesystem::remove_all(top);
}

// The same search the other way round: a link on Wine's C: drive to a
// target past MAX_PATH under Z:, and on C:, at the very path the target has
// from its volume's root, another file. That file is tried first (the
// link's drive) and is not the one the link opens: it is never replaced.
TEST_F(PiecePackLinksWindows, AnotherFileAtTheSamePathOnTheLinksDriveIsNeverReplaced) {
  if (!target().windows) GTEST_SKIP() << "Windows drives under Wine";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr) << "the Windows tests run with WINEPREFIX set";
  const std::string own_name = std::filesystem::path(path("")).parent_path().filename().string();
  const std::string deep = std::string(80, 'a') + "/" + std::string(80, 'b') + "/" +
                           std::string(80, 'c') + "/" + std::string(80, 'd');
  std::filesystem::create_directories(path(deep));
  const std::string old = container_bytes({2}, "ok");
  write_file(deep + "/c.bin", old);
  write_file("piece", "new");
  // drive_c/tmp/<the test's directory>/... is C:\tmp\..., where the
  // target is Z:\tmp\...; the link in drive_c/<the test's name>.
  const std::string drive_c = std::string(prefix) + "/drive_c";
  const std::string other = drive_c + path(deep + "/c.bin");
  const std::string links = drive_c + "/" + own_name;
  std::filesystem::create_directories(std::filesystem::path(other).parent_path());
  std::filesystem::create_directories(links);
  const std::string other_bytes = container_bytes({5}, "other");
  { std::ofstream(other, std::ios::binary) << other_bytes; }
  std::filesystem::create_symlink(path(deep + "/c.bin"), links + "/link.bin");
  const RunResult result = run_pack({"C:\\" + own_name + "\\link.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(deep + "/c.bin"), container_bytes({3}, "new"));
  std::ifstream in(other, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), other_bytes);
  EXPECT_TRUE(std::filesystem::is_symlink(links + "/link.bin"));
  std::filesystem::remove_all(links);
  std::filesystem::remove_all(drive_c + dir_);
}

}  // namespace
