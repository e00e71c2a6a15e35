// piecepack packs every piece or none: own pieces with a gap, or fewer than
// the container holds, are refused (the first form); named pieces in the
// order a shell glob gives past piece 99 are refused; anything else named is
// packed as given. piecelist tells the same after its summary, and
// piecesplit removes a piece whose write failed, so that the gap it leaves
// is refused rather than a short piece packed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackGaps : public ToolRun {
 protected:
  // p.bin of four pieces, split: p_01.bin to p_04.bin.
  void split_four() {
    write_file("p.bin", four);
    ASSERT_EQ(run({"p.bin"}).status, 0);
  }
  // The listing's last line.
  static std::string last_line(const std::string& out) {
    const std::size_t start = out.rfind('\n', out.size() < 2 ? 0 : out.size() - 2);
    return start == std::string::npos ? out : out.substr(start + 1);
  }
  static std::string piece_name(const std::string& base, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%02d.bin", base.c_str(), number);
    return name;
  }
  const std::string four = container_bytes({1, 2, 3, 4}, "abbcccdddd");
};

// Each case through the first form (refused, the container as it was),
// through the named form (packed exactly as named) and through piecelist,
// whose line after the summary tells the piece files as the split would
// leave them: every piece written again, so nothing to tell.
TEST_F(PiecePackGaps, APieceMissingBeforeOthersOrAtTheEndIsRefused) {
  const struct {
    std::string label;
    std::function<void()> make;
    bool container_kept;  // false: p.bin removed, a new one would be made
    std::string refused;  // the first form's reason
    Names named;          // the named form: p.bin, then these
    int named_status;
    std::string named_result;  // the container it makes, or its line
  } cases[] = {
      {"a gap",
       [&] { std::remove(path("p_02.bin").c_str()); },
       true,
       "'p_02.bin' is missing, but 'p_03.bin' after it is there",
       {"p_01.bin", "p_03.bin", "p_04.bin"},
       0,
       container_bytes({1, 3, 4}, "acccdddd")},
      {"the first piece missing",
       [&] { std::remove(path("p_01.bin").c_str()); },
       true,
       "'p_01.bin' is missing, but 'p_02.bin' after it is there",
       {"p_02.bin", "p_03.bin", "p_04.bin"},
       0,
       container_bytes({2, 3, 4}, "bbcccdddd")},
      {"the last piece missing",
       [&] { std::remove(path("p_04.bin").c_str()); },
       true,
       "it holds 4 pieces, but 'p_04.bin' is missing (to pack fewer, name the pieces)",
       {"p_01.bin", "p_02.bin", "p_03.bin"},
       0,
       container_bytes({1, 2, 3}, "abbccc")},
      {"a link that leads nowhere",
       [&] {
         std::remove(path("p_02.bin").c_str());
         std::filesystem::create_symlink("nowhere", path("p_02.bin"));
       },
       true,
       "'p_02.bin' is missing, but 'p_03.bin' after it is there",
       {"p_01.bin", "p_02.bin"},
       2,
       "piecepack: 'p_02.bin': cannot open piece: No such file or directory\n"},
      {"a gap, no container",
       [&] {
         std::remove(path("p_03.bin").c_str());
         std::remove(path("p.bin").c_str());
       },
       false,
       "'p_03.bin' is missing, but 'p_04.bin' after it is there",
       {"p_04.bin", "p_01.bin"},
       0,
       container_bytes({4, 1}, "dddda")},
  };
  for (const auto& c : cases) {
    if (target().windows && c.label == "a link that leads nowhere") continue;  // no such link
    SCOPED_TRACE(c.label);
    for (const std::string& name : listing()) std::filesystem::remove(path(name));
    split_four();
    c.make();
    if (c.container_kept) {
      const RunResult listed = run_list({"p.bin"});
      // The split would not write through the link (piecesplit(1)): it is
      // no file then, as now.
      const bool dangling = c.label == "a link that leads nowhere";
      EXPECT_EQ(listed.status, dangling ? 2 : 0);
      EXPECT_EQ(listed.err, dangling ? "piecelist: 'p_02.bin': cannot create piece: a symbolic "
                                       "link that leads to no file: not written through\n"
                                     : "");
      EXPECT_EQ(last_line(listed.out),
                dangling ? "p_02.bin is missing, but p_03.bin after it is there: piecepack would "
                           "refuse to pack\n"
                         : "4 pieces, 10 bytes, 0 bytes after the last piece\n");
    }
    const Names before = listing();
    RunResult result = run_pack({"p.bin"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "piecepack: 'p.bin': " + c.refused + "\n");
    EXPECT_EQ(listing(), before);
    if (c.container_kept) EXPECT_EQ(read_file("p.bin"), four);

    Names args = {"p.bin"};
    args.insert(args.end(), c.named.begin(), c.named.end());
    result = run_pack(args);
    EXPECT_EQ(result.status, c.named_status);
    if (c.named_status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file("p.bin"), c.named_result);
    } else {
      EXPECT_EQ(result.err, c.named_result);
    }
  }
}

// Past piece 99 a shell glob (p_*.bin) gives the names in byte order (_10,
// _100, _101, _11, ...) or in its locale's collation (en_US.UTF-8: _09,
// _100, _101, _10, ...). Exactly the container's whole list of own pieces in
// such an order is refused, however the directory is spelt (./, a full
// path); any other order, or a list that is not the whole, is packed as
// named.
TEST_F(PiecePackGaps, OwnPiecesNamedInTheOrderAGlobGivesAreRefused) {
  constexpr int count = 101;
  std::vector<std::uint16_t> sizes(count);
  std::string data;
  for (int number = 1; number <= count; ++number) {
    const std::string bytes = std::to_string(number);
    write_file(piece_name("g", number), bytes);
    sizes[static_cast<std::size_t>(number) - 1] = static_cast<std::uint16_t>(bytes.size());
    data += bytes;
  }
  Names in_number_order;
  for (int number = 1; number <= count; ++number)
    in_number_order.push_back(piece_name("g", number));
  Names in_byte_order = in_number_order;
  std::sort(in_byte_order.begin(), in_byte_order.end());
  ASSERT_NE(in_byte_order, in_number_order);
  const Names before = listing();

  Names args = {"g.bin"};
  args.insert(args.end(), in_byte_order.begin(), in_byte_order.end());
  RunResult result = run_pack(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'g.bin': its pieces are named in name order, not number order "
            "('g_100.bin' before 'g_11.bin'): to pack them all, name none\n");
  EXPECT_EQ(listing(), before);

  // The same names, spelt otherwise, and a glob in a locale that sorts by
  // collation.
  const auto spelt = [](const std::string& directory, Names names) {
    for (std::string& name : names) name = directory + name;
    return names;
  };
  // en_US.UTF-8 puts _100 and _101 before _10 (the dot weighs less than a digit).
  Names collated = in_byte_order;
  const auto ten = static_cast<std::size_t>(
      std::find(collated.begin(), collated.end(), "g_10.bin") - collated.begin());
  ASSERT_LT(ten + 2, collated.size());
  const auto at = collated.begin() + static_cast<std::ptrdiff_t>(ten);
  std::rotate(at, at + 1, at + 3);
  ASSERT_EQ(collated[ten], "g_100.bin");
  const struct {
    std::string label;
    std::string container;
    Names named;
    std::vector<std::string> env;
  } globs[] = {
      {"from ./", "g.bin", spelt("./", in_byte_order), {}},
      {"from a full path", "g.bin", spelt(dir_ + "/", in_byte_order), {}},
      {"the container by a full path", dir_ + "/g.bin", in_byte_order, {}},
      {"by collation", "g.bin", collated, {"LC_ALL=en_US.UTF-8"}},
  };
  for (const auto& c : globs) {
    SCOPED_TRACE(c.label);
    if (!c.env.empty()) NEEDS(installed_locale("en_US.UTF-8"));
    args = {c.container};
    args.insert(args.end(), c.named.begin(), c.named.end());
    result = run_pack(args, c.env);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(": its pieces are named in name order, not number order"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(listing(), before);
  }

  const std::string packed = container_bytes(sizes, data);
  result = run_pack({"g.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("g.bin"), packed);
  args = {"g.bin"};
  args.insert(args.end(), in_number_order.begin(), in_number_order.end());
  result = run_pack(args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("g.bin"), packed);

  // Not the whole list (g_101.bin is left out, or a g_102.bin is there):
  // whatever its order, it is the user's.
  Names without_last = in_byte_order;
  without_last.erase(std::find(without_last.begin(), without_last.end(), "g_101.bin"));
  const struct {
    std::string label;
    Names named;
    bool extra_piece;
  } as_named[] = {
      {"all but the last", without_last, false},
      {"a piece more is there", in_byte_order, true},
  };
  for (const auto& c : as_named) {
    SCOPED_TRACE(c.label);
    if (c.extra_piece) write_file(piece_name("g", count + 1), "x");
    args = {"g.bin"};
    args.insert(args.end(), c.named.begin(), c.named.end());
    result = run_pack(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("g.bin").substr(0, 2), le16(static_cast<std::uint16_t>(c.named.size())));
  }
}

// The cases of PiecePackGaps that can run only on POSIX (tests/CMakeLists.txt).
class PiecePackGapsPosix : public PiecePackGaps {};

// A piece whose write fails (here a full disk, as strace makes it) is
// removed, so that a later pack refuses the gap instead of packing a short
// piece; one reached through a link stays, and the message says so. What
// the split wrote whole stays whole.
TEST_F(PiecePackGapsPosix, APieceWhoseWriteFailedIsRemovedAndItsGapRefused) {
  NEEDS_FAULT_INJECTION();
  write_file("p.bin", four);
  const RunSetup full_disk =
      traced({"-P", path("p_02.bin"), "-e", "trace=write", "-e", "inject=write:error=ENOSPC"});
  RunResult result = run({"p.bin"}, {}, full_disk);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.err,
      "piecesplit: 'p_02.bin': write failed: No space left on device: the piece is removed\n");
  EXPECT_EQ(listing(), (Names{"p.bin", "p_01.bin", "p_03.bin", "p_04.bin"}));
  EXPECT_EQ(read_file("p_03.bin"), "ccc");
  result = run_pack({"p.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'p.bin': 'p_02.bin' is missing, but 'p_03.bin' after it is there\n");
  EXPECT_EQ(read_file("p.bin"), four);

  // The same piece as an existing file, and through a link to one.
  write_file("p_02.bin", "an older, longer piece");
  result = run({"p.bin"}, {}, full_disk);
  EXPECT_EQ(
      result.err,
      "piecesplit: 'p_02.bin': write failed: No space left on device: the piece is removed\n");
  EXPECT_FALSE(exists("p_02.bin"));
  write_file("elsewhere", "an older, longer piece");
  std::filesystem::create_symlink("elsewhere", path("p_02.bin"));
  result = run(
      {"p.bin"}, {},
      traced({"-P", path("elsewhere"), "-e", "trace=write", "-e", "inject=write:error=ENOSPC"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'p_02.bin': write failed: No space left on device: it is a link: the "
            "link and the file it leads to stay, with the bytes written\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path("p_02.bin")));
  EXPECT_EQ(read_file("elsewhere"), "");  // the bytes written: none, and no old ones after them
}

// A directory that cannot be listed (mode 333: written and searched, not
// read) hides no gap: each number is looked at.
TEST_F(PiecePackGapsPosix, AGapInADirectoryThatCannotBeListedIsRefused) {
  if (target().windows) GTEST_SKIP() << "POSIX directory modes";
  std::filesystem::create_directory(path("d"));
  write_file("d/p_01.bin", "a");
  write_file("d/p_03.bin", "c");
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  RunSetup nobody;
  nobody.as_nobody = true;
  const RunResult result = run_pack({"d/p.bin"}, {}, nobody);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecepack: 'd/p.bin': 'd/p_02.bin' is missing, but 'd/p_03.bin' after it is there\n");
  ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);  // so that a test run as a user lists it too
  EXPECT_EQ(listing("d"), (Names{"p_01.bin", "p_03.bin"}));
}

}  // namespace
