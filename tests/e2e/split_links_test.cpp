// One piece, one file: where piece names of one run are links to one file
// (hard or symbolic, in either order, a chain, two links to a file outside
// the run), piecesplit gives the later piece a file of its own and no piece
// loses its bytes; piecelist says so on that piece's line. A link to a file
// that no other piece name leads to is written through, as before, and so
// is a hard link kept outside the run (a `cp -al` backup sees the new bytes).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"

namespace {

namespace fs = std::filesystem;

const char* const replaces = "replaces an existing file";
const std::string own_file_of_1 = "replaces a link to the file of piece 1 with a file of its own";
const std::string link_of_1_moved =
    "replaces the link of piece 1 with the file it leads to, and gets a file of its own";

struct LinkCase {
  std::string label;
  std::function<void(const fs::path&)> make;  // the links, in the test's directory
  std::map<int, std::string> remarks;         // piecelist's, by piece
  std::vector<std::string> still_links;       // names that stay symbolic links
  std::string outside;                        // what "out" holds after the split ("": none)
  bool native_only = false;                   // Wine cannot tell how many links follow
};

void file_at(const fs::path& name) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  std::fputs("old bytes", file);
  std::fclose(file);
}

std::vector<LinkCase> link_cases() {
  return {
      {"a hard link",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         fs::create_hard_link(d / "c_01.bin", d / "c_02.bin");
       },
       {{1, replaces}, {2, own_file_of_1}}},
      {"a later name linked to an earlier one",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         fs::create_symlink("c_01.bin", d / "c_02.bin");
       },
       {{1, replaces}, {2, own_file_of_1}}},
      {"an earlier name linked to a later one",
       [](const fs::path& d) {
         file_at(d / "c_02.bin");
         fs::create_symlink("c_02.bin", d / "c_01.bin");
       },
       {{1, replaces}, {2, link_of_1_moved}}},
      {"a link to a name not yet there",
       [](const fs::path& d) { fs::create_symlink("c_01.bin", d / "c_03.bin"); },
       {}},
      {"a chain through three names",
       [](const fs::path& d) {
         file_at(d / "c_03.bin");
         fs::create_symlink("c_02.bin", d / "c_01.bin");
         fs::create_symlink("c_03.bin", d / "c_02.bin");
       },
       {{1, replaces}, {2, link_of_1_moved}, {3, link_of_1_moved}},
       {},
       "",
       true},
      {"two links to a file outside the run",
       [](const fs::path& d) {
         file_at(d / "out");
         fs::create_symlink("out", d / "c_01.bin");
         fs::create_symlink(d / "out", d / "c_02.bin");
       },
       {{1, replaces}, {2, own_file_of_1}},
       {"c_01.bin"},
       "1"},
      {"a link to a file outside the run alone",
       [](const fs::path& d) {
         file_at(d / "out");
         fs::create_symlink("out", d / "c_02.bin");
       },
       {{2, replaces}},
       {"c_02.bin"},
       "2"},
      {"a hard link outside the run",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         fs::create_hard_link(d / "c_01.bin", d / "out");
       },
       {{1, replaces}},
       {},
       "1"},
  };
}

class PieceSplitLinks : public ToolCase<LinkCase> {};

TEST_P(PieceSplitLinks, EveryPieceGetsAFileOfItsOwn) {
  const LinkCase& c = GetParam();
  if (c.native_only && target().windows)
    GTEST_SKIP() << "Windows tells a link from a name of its own, not how many follow";
  write_file("c.bin", container_bytes({1, 1, 1}, "123"));
  c.make(dir_);
  // The pieces' lines and the summary (the line after it tells of the pieces missing).
  const RunResult listed = run_list({"c.bin"});
  const std::string lines = one_byte_listing("c", 3, c.remarks);
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  const RunResult split = run({"c.bin"});
  EXPECT_EQ(split.status, 0);
  EXPECT_EQ(split.err, "");
  EXPECT_EQ(listed.status, split.status);
  for (const char* name : {"c_01.bin", "c_02.bin", "c_03.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(name), std::string(1, name[3]));
    const bool link = fs::is_symlink(path(name));
    EXPECT_EQ(link, std::find(c.still_links.begin(), c.still_links.end(), name) !=
                        c.still_links.end());
  }
  if (!c.outside.empty()) EXPECT_EQ(read_file("out"), c.outside);
  // No two piece names are one file any more.
  struct stat one {};
  struct stat two {};
  ASSERT_EQ(stat(path("c_01.bin").c_str(), &one), 0);
  ASSERT_EQ(stat(path("c_02.bin").c_str(), &two), 0);
  EXPECT_NE(one.st_ino, two.st_ino);
  EXPECT_EQ(run_pack({"c.bin"}).status, 0);
  EXPECT_EQ(read_file("c.bin"), container_bytes({1, 1, 1}, "123"));
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitLinks, ::testing::ValuesIn(link_cases()),
                         case_name<LinkCase>);

}  // namespace
