// One piece, one file: where piece names of one run are links to one file
// (hard or symbolic, in either order, a chain, two links to a file outside
// the run), piecesplit gives the later piece a file of its own and no piece
// loses its bytes; piecelist says so on that piece's line. A link to a file
// that no other piece name leads to is written through, as before, and so
// is a hard link kept outside the run (a `cp -al` backup sees the new bytes).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

namespace fs = std::filesystem;

const char* const replaces = "replaces an existing file";
const std::string own_file_of_1 = "replaces a link to the file of piece 1 with a file of its own";
const std::string link_of_1_moved =
    "replaces the link of piece 1 with the file it leads to, and gets a file of its own";

using Remarks = std::map<int, std::string>;

struct LinkCase {
  std::string label;
  std::function<void(const fs::path&)> make;  // the links, in the test's directory
  Remarks remarks;                            // piecelist's, by piece
  std::vector<std::string> still_links;       // names that stay symbolic links
  std::string outside;                        // what "out" holds after the split ("": none)
  bool native_only = false;                   // Wine cannot tell how many links follow
  // A link that leads to no file when listed: Wine's reading of the
  // directory leaves it out, so its listing says nothing of it.
  bool unlisted_by_wine = false;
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
      // Piece 1 is made before the split reaches the link: it leads to it then.
      {"a link to a name not yet there",
       [](const fs::path& d) { fs::create_symlink("c_01.bin", d / "c_03.bin"); },
       {{3, own_file_of_1}},
       {},
       "",
       false,
       true},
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
  const std::string lines =
      one_byte_listing("c", 3, c.unlisted_by_wine && target().windows ? Remarks{} : c.remarks);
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

// Two piece names that are one file, in a directory where the user running
// the tools (uid 65534) may not change them: the later name cannot be given
// a file of its own, and keeps showing the earlier piece.
struct KeptCase {
  std::string label;
  std::function<void(const fs::path&)> make;  // the names in d, and d's mode, as root
  std::string posix_error;                    // why the name stays (Windows: Access denied)
  // Piece 1 is another user's file, whose time the split cannot set: a line
  // the listing does not foresee (piecelist(1)).
  bool time_unforeseen = false;
};

constexpr uid_t nobody = 65534;

void nobodys(const fs::path& name) {
  ASSERT_EQ(lchown(name.c_str(), nobody, nobody), 0) << name;
}

std::vector<KeptCase> kept_cases() {
  return {
      {"a sticky directory with another user's link to her piece",
       [](const fs::path& d) {
         file_at(d / "c_02.bin");
         nobodys(d / "c_02.bin");
         fs::create_symlink("c_02.bin", d / "c_01.bin");
         fs::permissions(d, fs::perms::all | fs::perms::sticky_bit);
       },
       "Operation not permitted"},
      {"a sticky directory with another user's hard-linked piece",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         fs::permissions(d / "c_01.bin", fs::perms::all & ~fs::perms::owner_exec &
                                             ~fs::perms::group_exec & ~fs::perms::others_exec);
         fs::create_hard_link(d / "c_01.bin", d / "c_02.bin");
         fs::permissions(d, fs::perms::all | fs::perms::sticky_bit);
       },
       "Operation not permitted", true},
      {"her own hard-linked pieces in a directory she may not write",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         nobodys(d / "c_01.bin");
         fs::create_hard_link(d / "c_01.bin", d / "c_02.bin");
         nobodys(d);
         fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
       },
       "Permission denied"},
  };
}

class PieceSplitLinksKept : public ToolCase<KeptCase> {
 protected:
  // d/c.bin of two one-byte pieces, hers, and the case's names beside it.
  void make_case(const KeptCase& c) {
    fs::create_directory(path("d"));
    write_file("d/c.bin", container_bytes({1, 1}, "12"));
    nobodys(path("d/c.bin"));
    c.make(path("d"));
  }
  static RunSetup as_nobody() {
    RunSetup setup;
    setup.as_nobody = true;
    return setup;
  }
  // The split's line for piece 2.
  static std::string kept_line(const KeptCase& c) {
    return "piecesplit: 'd/c_02.bin': cannot be given a file of its own: " +
           reason_text(c.posix_error, win32_access_denied) +
           ": it is the file of piece 1, and holds its bytes\n";
  }
  static std::string unforeseen(const KeptCase& c) {
    if (!c.time_unforeseen) return "";
    return "piecesplit: 'd/c_01.bin': cannot set time: " +
           reason_text("Operation not permitted", win32_access_denied) + "\n";
  }
};

// The split tells what the name holds: piece 1's bytes, which stay whole;
// piecepack then packs the two names as they read (piecepack(1)), piece 1
// in both places.
TEST_P(PieceSplitLinksKept, TheNameIsToldToHoldTheEarlierPiece) {
  const KeptCase& c = GetParam();
  NEEDS(root_privileges());  // for another user's run, and for the other user's names
  make_case(c);
  const RunResult split = run({"d/c.bin"}, {}, as_nobody());
  EXPECT_EQ(split.err, unforeseen(c) + kept_line(c));
  EXPECT_EQ(split.status, 2);
  EXPECT_EQ(read_file("d/c_01.bin"), "1");
  EXPECT_EQ(read_file("d/c_02.bin"), "1");
  EXPECT_EQ(listing("d"), (std::vector<std::string>{"c.bin", "c_01.bin", "c_02.bin"}));
  // Where she may not write the directory, nor can piecepack: she opens it first.
  fs::permissions(path("d"), fs::perms::owner_write, fs::perm_options::add);
  const RunResult packed = run_pack({"d/c.bin"}, {}, as_nobody());
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(read_file("d/c.bin"), container_bytes({1, 1}, "11"));
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitLinksKept, ::testing::ValuesIn(kept_cases()),
                         case_name<KeptCase>);

// piecelist foresees it from the directory's permissions and the names'
// owners: the split's line and status, beside the split itself. POSIX
// targets alone: Wine, as the other user, opens a directory she may not
// write for FILE_ADD_FILE all the same and has no sticky rule, so its
// listing foresees none of these; only real Windows shows the listing of a
// directory whose ACL refuses to add a file, or of a read-only link.
class PieceListLinksKeptPosix : public PieceSplitLinksKept {};

TEST_P(PieceListLinksKeptPosix, TheListingSaysWhatTheSplitMeets) {
  const KeptCase& c = GetParam();
  if (target().windows) GTEST_SKIP() << "POSIX permissions (Wine foresees none of them)";
  NEEDS(root_privileges());
  make_case(c);
  const RunResult listed = run_list({"d/c.bin"}, {}, as_nobody());
  const std::string lines = one_byte_listing(
      "d/c", 2,
      {{1, replaces}, {2, "is the file of piece 1: cannot be given one of its own: " + c.posix_error}});
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  const RunResult split = run({"d/c.bin"}, {}, as_nobody());
  EXPECT_EQ(unforeseen(c) + as_split(listed.err), split.err);
  EXPECT_EQ(listed.status, split.status);
  EXPECT_EQ(listed.status, 2);
}

INSTANTIATE_TEST_SUITE_P(, PieceListLinksKeptPosix, ::testing::ValuesIn(kept_cases()),
                         case_name<KeptCase>);

// A step that fails half way: the name is removed, and its new file cannot
// be made. The name shows no other piece: the piece is told as one that
// cannot be created, and piecepack refuses the gap it leaves.
class PieceSplitLinksPosix : public ToolRun {};

TEST_F(PieceSplitLinksPosix, ANameRemovedButNotMadeAgainIsAPieceNotCreated) {
  NEEDS_FAULT_INJECTION();
  write_file("c.bin", container_bytes({1, 1}, "12"));
  file_at(path("c_01.bin"));
  fs::create_hard_link(path("c_01.bin"), path("c_02.bin"));
  // Piece 2's opens: piece 1's file, then (its name removed) the new file.
  const RunResult split =
      run({path("c.bin")}, {},
          traced({"-P", path("c_02.bin"), "-e", "trace=openat", "-e",
                  "inject=openat:error=ENOSPC:when=2"}));
  EXPECT_EQ(split.err,
            "piecesplit: '" + path("c_02.bin") + "': cannot create piece: No space left on device\n");
  EXPECT_EQ(split.status, 2);
  EXPECT_EQ(read_file("c_01.bin"), "1");
  EXPECT_FALSE(exists("c_02.bin"));
  EXPECT_EQ(run_pack({"c.bin"}).status, 2);
}

// A piece name that is a symbolic link leading to no file is not written
// through (as cp(1) refuses to): the piece is told and skipped, nothing is
// made where the link leads, the link stays, and piecepack then takes the
// name as missing. A loop of links is told with the system's reason.
struct NowhereCase {
  std::string label;
  std::function<void(const fs::path&)> make;  // the names, beside c.bin of four one-byte pieces
  std::vector<int> told;                     // the pieces whose names are told
  std::string reason;                        // their reason, natively
  unsigned long win32 = 0;                   // on Windows, where it is the system's (0: the same)
  std::string made_nowhere;                  // a name the split must not make
  Remarks others;                            // piecelist's remarks on the other pieces
};

const std::string leads_nowhere = "a symbolic link that leads to no file: not written through";
constexpr unsigned long win32_cant_resolve_filename = 1921;

std::vector<NowhereCase> nowhere_cases() {
  return {
      {"a link to a later piece name",
       [](const fs::path& d) { fs::create_symlink("c_05.bin", d / "c_02.bin"); }, {2},
       leads_nowhere, 0, "c_05.bin"},
      // A piece there already: the split opens the names in place first.
      {"a link to a later piece name in a re-run",
       [](const fs::path& d) {
         file_at(d / "c_01.bin");
         fs::create_symlink("c_05.bin", d / "c_02.bin");
       },
       {2}, leads_nowhere, 0, "c_05.bin", {{1, replaces}}},
      {"a link to an absolute path in a directory that is there",
       [](const fs::path& d) {
         fs::create_directory(d / "elsewhere");
         fs::create_symlink(d / "elsewhere" / "x", d / "c_03.bin");
       },
       {3}, leads_nowhere, 0, "elsewhere/x"},
      {"a link into a directory that is not there",
       [](const fs::path& d) { fs::create_symlink("nodir/x", d / "c_02.bin"); }, {2},
       leads_nowhere, 0, "nodir"},
      {"a loop of links",
       [](const fs::path& d) {
         fs::create_symlink("c_02.bin", d / "c_01.bin");
         fs::create_symlink("c_01.bin", d / "c_02.bin");
       },
       {1, 2}, "Too many levels of symbolic links", win32_cant_resolve_filename, ""},
      {"a link to itself", [](const fs::path& d) { fs::create_symlink("c_02.bin", d / "c_02.bin"); },
       {2}, "Too many levels of symbolic links", win32_cant_resolve_filename, ""},
  };
}

class PieceSplitLinksNowhere : public ToolCase<NowhereCase> {
 protected:
  void make_case(const NowhereCase& c) {
    write_file("c.bin", container_bytes({1, 1, 1, 1}, "1234"));
    c.make(dir_);
    before_ = listing();
  }
  // The split's lines for the case.
  static std::string told_lines(const NowhereCase& c) {
    const std::string reason = c.win32 != 0 ? reason_text(c.reason, c.win32) : c.reason;
    std::string lines;
    for (const int number : c.told)
      lines += "piecesplit: 'c_0" + std::to_string(number) + ".bin': cannot create piece: " +
               reason + "\n";
    return lines;
  }
  std::vector<std::string> before_;  // the directory before the split
};

TEST_P(PieceSplitLinksNowhere, IsToldAndNotWrittenThrough) {
  const NowhereCase& c = GetParam();
  make_case(c);
  const RunResult split = run({"c.bin"});
  EXPECT_EQ(split.err, told_lines(c));
  EXPECT_EQ(split.status, 2);
  if (!c.made_nowhere.empty()) EXPECT_FALSE(exists(c.made_nowhere));
  // The other pieces are written; the told names stay links, as they were.
  for (int number = 1; number <= 4; ++number) {
    const std::string name = "c_0" + std::to_string(number) + ".bin";
    SCOPED_TRACE(name);
    const bool told = std::find(c.told.begin(), c.told.end(), number) != c.told.end();
    EXPECT_EQ(fs::is_symlink(path(name)), told);
    if (!told) EXPECT_EQ(read_file(name), std::to_string(number));
  }
  std::vector<std::string> expected = before_;
  for (const char* name : {"c_01.bin", "c_02.bin", "c_03.bin", "c_04.bin"}) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(), expected);
  // piecepack will not pack without the pieces: the container stays.
  const RunResult packed = run_pack({"c.bin"});
  EXPECT_EQ(packed.status, 2);
  EXPECT_NE(packed.err, "");
  EXPECT_EQ(read_file("c.bin"), container_bytes({1, 1, 1, 1}, "1234"));
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitLinksNowhere, ::testing::ValuesIn(nowhere_cases()),
                         case_name<NowhereCase>);

// piecelist says the same, with the same status. POSIX targets alone:
// Wine's reading of a directory leaves out a link that leads to no file and
// a loop of links, so its listing takes such a name for none; only real
// Windows, whose reading lists a link's own name, shows its listing of them.
class PieceListLinksNowherePosix : public PieceSplitLinksNowhere {};

TEST_P(PieceListLinksNowherePosix, TheListingSaysWhatTheSplitMeets) {
  const NowhereCase& c = GetParam();
  if (target().windows) GTEST_SKIP() << "Wine's reading of a directory leaves such names out";
  make_case(c);
  const RunResult listed = run_list({"c.bin"});
  Remarks remarks = c.others;
  for (const int number : c.told) remarks[number] = "cannot be created: " + c.reason;
  const std::string lines = one_byte_listing("c", 4, remarks);
  EXPECT_EQ(listed.out.substr(0, lines.size()), lines);
  EXPECT_EQ(listing(), before_);
  const RunResult split = run({"c.bin"});
  EXPECT_EQ(as_split(listed.err), split.err);
  EXPECT_EQ(listed.status, split.status);
}

INSTANTIATE_TEST_SUITE_P(, PieceListLinksNowherePosix, ::testing::ValuesIn(nowhere_cases()),
                         case_name<NowhereCase>);

}  // namespace
