// piecelist reads the directory of the piece paths once and looks up only
// the names it finds there. What that saves is shown with strace; where the
// reading cannot be trusted (the directory cannot be read, it is much larger
// than the container, a name in it may stand for a piece's), every piece path
// is looked up, each shown by a listing that would differ if it were trusted.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

const char* const replaces = "replaces an existing file";

class PieceListLookups : public PieceList {
 protected:
  // Lists the container under strace and returns the names starting with
  // `prefix` that the run named to the system in any call, and the run.
  std::set<std::string> traced_lookups(const std::string& container, const std::string& prefix,
                                       RunResult& result) {
    result = run_list({container}, {}, file_calls_traced(path("trace.txt")));
    return names_in_trace(path("trace.txt"), prefix);
  }

  // Four hundred names, then the container and two of its pieces.
  void fill_a_large_directory() {
    for (int i = 0; i < 400; ++i) write_file("other" + std::to_string(i), "");
    write_file("m.bin", container_of(10));
    for (const char* name : {"m_02.bin", "m_09.bin"}) write_file(name, "old");
  }

  // The listing and the split agree on the status and the messages.
  void expect_agreement(const std::string& container, const RunResult& listed,
                        const RunSetup& setup = {}, const std::vector<std::string>& env = {}) {
    const RunResult split = run({container}, env, setup);
    EXPECT_EQ(listed.status, split.status);
    EXPECT_EQ(as_split(listed.err), split.err);
  }
};

// Whether the test directory's file system is one known to match names
// byte for byte (as piecelist's reading knows it).
bool exact_names_here(const std::string& directory) {
  struct statfs system {};
  if (statfs(directory.c_str(), &system) != 0) return false;
  const auto type = static_cast<unsigned>(system.f_type);
  return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == BTRFS_SUPER_MAGIC;
}

// The cases of PieceListLookups that can run only on POSIX (tests/CMakeLists.txt).
class PieceListLookupsPosix : public PieceListLookups {};

// The pieces that are not there cost no call at all; the names found in
// the directory are looked up, and so is a piece file after the last piece.
// A name in another case is looked up only where the file system may match
// it loosely: where it matches names exactly, it is no piece's.
TEST_F(PieceListLookupsPosix, NamesNotInTheDirectoryCostNoLookup) {
  if (target().windows) GTEST_SKIP() << "under Wine the system calls are Wine's";
  NEEDS(installed_strace());
  const bool exact = exact_names_here(dir_);
  const struct {
    std::vector<std::string> files;
    std::set<std::string> looked_up;
    std::map<int, std::string> remarks;
    std::string after;  // the line after the summary
  } cases[] = {
      // The split writes the pieces missing between them: nothing to say.
      {{"s_03.bin", "s_07.bin", "S_12.BIN"}, {"s_03.bin", "s_07.bin"}, {{3, replaces}, {7, replaces}},
       ""},
      {{"S_12.BIN", "s_41.bin"},
       {"s_41.bin"},
       {},
       "s_41.bin left over from an earlier split: piecepack would pack it too\n"},
      // An old piece before the missing ones does not hide the left-over one.
      {{"s_02.bin", "s_41.bin"},
       {"s_02.bin", "s_41.bin"},
       {{2, replaces}},
       "s_41.bin left over from an earlier split: piecepack would pack it too\n"},
      {{"s_02.bin", "s_41.bin", "s_43.bin"},
       {"s_02.bin", "s_41.bin", "s_43.bin"},
       {{2, replaces}},
       "s_42.bin is missing, but s_43.bin after it is there: piecepack would refuse to pack\n"},
  };
  for (auto c : cases) {
    if (!exact) c.looked_up.insert("s_12.bin");
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
    write_file("s.bin", container_of(40));
    for (const std::string& name : c.files) write_file(name, "old");
    RunResult result;
    EXPECT_EQ(traced_lookups("s.bin", "s_", result), c.looked_up);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, one_byte_listing("s", 40, c.remarks, c.after));
  }
}

// A name too long for the file system cannot be created, and no file has
// it: never a left-over piece (and on Windows, too long in UTF-16).
TEST_F(PieceListLookups, ANameTooLongIsNeverThere) {
  const std::string base(250, 'n');
  write_file(base + ".bin", container_of(2));
  const RunResult result = run_list({base + ".bin"});
  const std::string too_long =
      "cannot be created: " + reason_text("File name too long", win32_filename_exced_range);
  EXPECT_EQ(result.out, one_byte_listing(base, 2, {{1, too_long}, {2, too_long}}));
  expect_agreement(base + ".bin", result);
}

// Where the file system counts bytes, a name too long is told by its length,
// without a lookup.
TEST_F(PieceListLookupsPosix, ANameTooLongCostsNoLookup) {
  if (target().windows) GTEST_SKIP() << "under Wine the system calls are Wine's";
  NEEDS(installed_strace());
  if (!exact_names_here(dir_))
    GTEST_SKIP() << "the test directory's file system may count names otherwise";
  const std::string base(250, 'n');
  write_file(base + ".bin", container_of(2));
  RunResult result;
  EXPECT_EQ(traced_lookups(base + ".bin", base, result), (std::set<std::string>{base + ".bin"}));
  EXPECT_EQ(result.status, 2);
}

// The pieces of a directory whose reading is not to be trusted.
std::string listing_of_u() {
  return one_byte_listing("d/u", 4, {{1, replaces}, {3, replaces}});
}

// A directory that cannot be read (searched, not read, by another user):
// every piece path is looked up, so the pieces in it are found all the same.
TEST_F(PieceListLookupsPosix, ADirectoryThatCannotBeReadIsLookedUpNameByName) {
  if (target().windows) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
  NEEDS(root_privileges());
  std::filesystem::create_directory(path("d"));
  write_file("d/u.bin", container_of(4));
  // The other user's own pieces, so that the split may set their times.
  for (const char* name : {"d/u_01.bin", "d/u_03.bin"}) {
    write_file(name, "old");
    ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  RunSetup other_user;
  other_user.as_nobody = true;
  const RunResult result = run_list({"d/u.bin"}, {}, other_user);
  EXPECT_EQ(result.out, listing_of_u());
  expect_agreement("d/u.bin", result, other_user);
}

// A reading that fails part way: every piece path is looked up.
TEST_F(PieceListLookupsPosix, ADirectoryWhoseReadingFailsIsLookedUpNameByName) {
  NEEDS_FAULT_INJECTION();
  std::filesystem::create_directory(path("d"));
  write_file("d/u.bin", container_of(4));
  for (const char* name : {"d/u_01.bin", "d/u_03.bin"}) write_file(name, "old");
  const RunResult result = run_list(
      {"d/u.bin"}, {}, traced({"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO"}));
  EXPECT_EQ(result.out, listing_of_u());
  EXPECT_EQ(result.status, 0);
}

// A reading of the directory that is not to be trusted whole.
struct Untrusted {
  std::string label;
  bool as_other_user;  // it cannot be listed (mode 333, searched by another user)
  bool reading_fails;  // every reading of it fails (EIO)
  int others;          // names in it besides the container's: many more stop a reading early
};

class PieceListUntrusted : public ToolCase<Untrusted, PieceListLookups> {};

// Nor is it trusted for the line after the summary: a gap past the
// container's last piece is told, and piecepack refuses it as told; a
// piece file left over past the last piece, beyond one missing now that
// the split writes, is told, and the pack after the split takes it in.
TEST_P(PieceListUntrusted, WhatIsPastTheLastPieceIsTold) {
  const Untrusted& c = GetParam();
  RunSetup setup;
  if (c.as_other_user) {
    if (target().windows) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
    NEEDS(root_privileges());
    setup.as_nobody = true;
  }
  if (c.reading_fails) {
    NEEDS_FAULT_INJECTION();
    setup = traced({"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO"});
  }
  std::filesystem::create_directory(path("d"));
  // Named to come before the pieces' in a reading sorted by name.
  for (int i = 0; i < c.others; ++i) write_file("d/a" + std::to_string(i), "");
  write_file("d/c.bin", container_of(1));
  for (const char* name : {"d/c_01.bin", "d/c_03.bin"}) {
    write_file(name, "old");
    // Hers, so that the listing finds them hers to write.
    if (c.as_other_user) ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
  }
  if (c.as_other_user) ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  const RunResult listed = run_list({"d/c.bin"}, {}, setup);
  EXPECT_EQ(listed.out, listing_with_a_gap_past_the_last_piece("d"));
  EXPECT_EQ(listed.status, 0);
  const RunResult packed = run_pack({"d/c.bin"}, {}, setup);
  EXPECT_EQ(packed.err, refusal_of_a_gap_past_the_last_piece("d"));
  EXPECT_EQ(packed.status, 2);
  EXPECT_EQ(read_file("d/c.bin"), container_of(1));

  // c.bin of three pieces now, with c_02.bin missing and c_04.bin left over.
  write_file("d/c.bin", container_of(3));
  write_file("d/c_04.bin", "old");
  for (const char* name : {"d/c.bin", "d/c_04.bin"}) {
    if (c.as_other_user) ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
  }
  const RunResult relisted = run_list({"d/c.bin"}, {}, setup);
  EXPECT_EQ(relisted.out, one_byte_listing("d/c", 3, {{1, replaces}, {3, replaces}},
                                           "d/c_04.bin left over from an earlier split: piecepack "
                                           "would pack it too\n"));
  EXPECT_EQ(relisted.status, 0);
  EXPECT_EQ(run({"d/c.bin"}, {}, setup).status, 0);
  // (In a directory of mode 333 with a warning: it cannot be opened to be synced.)
  EXPECT_EQ(run_pack({"d/c.bin"}, {}, setup).status, 0);
  EXPECT_EQ(read_file("d/c.bin"), container_bytes({1, 1, 1, 3}, "xxxold"));
}

INSTANTIATE_TEST_SUITE_P(, PieceListUntrusted,
                         ::testing::Values(Untrusted{"much_larger_than_the_container", false, false,
                                                     400}),
                         case_name<Untrusted>);
// Another user's run and strace's fault injection: POSIX's alone.
INSTANTIATE_TEST_SUITE_P(Posix, PieceListUntrusted,
                         ::testing::Values(Untrusted{"cannot_be_listed", true, false, 0},
                                           Untrusted{"its_reading_fails", false, true, 0}),
                         case_name<Untrusted>);

// A directory much larger than the container is not read through: each
// piece path is looked up. The pieces there are the last names made, so a
// reading cut short would miss them.
const std::string listing_of_m = one_byte_listing("m", 10, {{2, replaces}, {9, replaces}});

TEST_F(PieceListLookups, ADirectoryMuchLargerThanTheContainerIsLookedUpNameByName) {
  fill_a_large_directory();
  EXPECT_EQ(run_list({"m.bin"}).out, listing_of_m);
}

TEST_F(PieceListLookupsPosix, ADirectoryMuchLargerThanTheContainerCostsALookupPerPiece) {
  if (target().windows) GTEST_SKIP() << "under Wine the system calls are Wine's";
  NEEDS(installed_strace());
  fill_a_large_directory();
  RunResult result;
  // Each of the pieces, and the number after the last, for the line after the summary.
  EXPECT_EQ(traced_lookups("m.bin", "m_", result).size(), 11u);
  EXPECT_EQ(result.out, listing_of_m);
}

// A name that the file system takes for a piece's is that piece's file:
// Wine takes any case, also outside ASCII, an exact file system does neither.
// A piece name that is not plain ASCII is looked up where names compare
// loosely: "É_02.bin" is no ASCII case of "é_02.bin".
TEST_F(PieceListLookups, ANameTheFileSystemTakesForAPiecesIsThatPiece) {
  const bool folds = target().windows;
  // The listing's paths in the code page of the run: 1252 under Wine.
  const std::string e_acute = folds ? "\xE9" : "\xC3\xA9";
  const struct {
    std::string label;
    std::string container;  // on the command line and on disk
    std::string prefix;     // of the piece paths, as the listing shows them
    std::string file;       // in the place of piece 2
    std::string second;     // the name of piece 2 where nothing else is taken for it
  } cases[] = {
      {"another case", "k.bin", "k", "K_02.BIN", "k_02.bin"},
      {"another case outside ASCII", "\xC3\xA9.bin", e_acute, "\xC3\x89_02.bin", "\xC3\xA9_02.bin"},
  };
  const std::vector<std::string> utf8 = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
    write_file(c.container, container_of(3));
    write_file(c.file, "old");
    const RunResult listed = run_list({c.container}, utf8);
    std::map<int, std::string> remarks;
    if (folds) remarks[2] = replaces;
    EXPECT_EQ(listed.out, one_byte_listing(c.prefix, 3, remarks));
    expect_agreement(c.container, listed, {}, utf8);
    EXPECT_EQ(read_file(c.file), folds ? "x" : "old");
    EXPECT_EQ(exists(c.second), !folds);
  }
}

}  // namespace
