// Where the file system matches names without case (exFAT and FAT through
// FUSE; under Wine every directory, the suite's own too), the three tools
// match piece names so: a piece file in another case is an own piece, a gap
// in another case is refused, a round trip typed in another case packs every
// piece, and own pieces named in glob order are refused however the
// container is typed. Names that are no piece stay no piece.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mounted.h"

namespace {

using Names = std::vector<std::string>;

class EveryToolAnyCase : public MountedRun {
 protected:
  // Runs `check` with the prefix of the names in each place the cases run
  // in, empty: the suite's own directory under Wine, a FUSE mount of exFAT
  // and of FAT natively.
  template <class Check>
  void in_every_place(const Check& check) {
    if (target().windows) {
      SCOPED_TRACE("Wine");
      check(std::string());
      return;
    }
    for (const std::string kind : {"exfat", "fat"}) {
      SCOPED_TRACE(kind);
      for (const Need& needed : needs_to_mount(kind)) NEEDS(needed);
      NEEDS(mount(kind));
      check(std::string("mnt/"));
      unmount();
    }
  }
  // Empties the place of the names `at`.
  void empty(const std::string& at) {
    if (!at.empty()) return empty_mount();
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
  }
  // What the one file of the name `name` holds, in whatever case it is there.
  std::string read_any_case(const std::string& at, const std::string& name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    for (const std::string& there : listing(at.empty() ? "" : at.substr(0, at.size() - 1))) {
      std::string folded = there;
      std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      });
      if (folded == lower) return read_file(at + there);
    }
    return "(none)";
  }
};

// `text` with each '@' as `at`.
std::string placed(std::string text, const std::string& at) {
  for (std::size_t found = text.find('@'); found != std::string::npos;
       found = text.find('@', found + at.size()))
    text.replace(found, 1, at);
  return text;
}

struct Rule {
  std::string label;
  std::vector<std::pair<std::string, std::string>> files;  // made first
  std::string container;                                   // as typed
  std::string listed;  // piecelist's last line for the container there ("": not listed)
  std::string err;     // piecepack's ("": it packs `packed`)
  std::string packed;
};

// Each case listed and packed, in every place ('@' stands for the place).
TEST_F(EveryToolAnyCase, APieceFileInAnotherCaseIsAnOwnPiece) {
  const std::string one = container_bytes({1}, "a");
  const Rule rules[] = {
      // Past the last piece, where the split leaves the gap as it is.
      {"a gap in another case",
       {{"pack.bin", one}, {"pack_01.bin", "a"}, {"PACK_03.BIN", "c"}},
       "pack.bin",
       "@pack_02.bin is missing, but @pack_03.bin after it is there: piecepack would refuse to "
       "pack\n",
       "piecepack: '@pack.bin': '@pack_02.bin' is missing, but '@pack_03.bin' after it is there\n",
       one},
      {"an upper-case 8.3 first piece, and names that are no piece",
       {{"C_01.BIN", "1"}, {"c_02.bin", "2"}, {"C_3.BIN", "x"}, {"c_03.bin.txt", "y"}},
       "c.bin",
       "",
       "",
       container_bytes({1, 1}, "12")},
  };
  in_every_place([&](const std::string& at) {
    for (const Rule& rule : rules) {
      SCOPED_TRACE(rule.label);
      empty(at);
      for (const auto& [name, bytes] : rule.files) write_file(at + name, bytes);
      if (!rule.listed.empty()) {
        const RunResult listed = run_list({at + rule.container});
        EXPECT_EQ(listed.status, 0);
        const std::size_t last = listed.out.rfind('\n', listed.out.size() - 2);
        EXPECT_EQ(listed.out.substr(last + 1), placed(rule.listed, at));
      }
      const RunResult packed = run_pack({at + rule.container});
      EXPECT_EQ(packed.err, placed(rule.err, at));
      EXPECT_EQ(packed.status, rule.err.empty() ? 0 : 2);
      EXPECT_EQ(read_any_case(at, rule.container), rule.packed);
    }
  });
}

// A split typed in one case and a pack typed in another pack every piece.
TEST_F(EveryToolAnyCase, ARoundTripTypedInAnotherCasePacksEveryPiece) {
  const std::string three = container_bytes({1, 2, 3}, "abbccc");
  in_every_place([&](const std::string& at) {
    for (const auto& [split_as, pack_as] :
         {std::pair<std::string, std::string>{"PACK.BIN", "pack.bin"}, {"pack.bin", "PACK.BIN"}}) {
      SCOPED_TRACE(split_as + " then " + pack_as);
      empty(at);
      write_file(at + split_as, three);
      ASSERT_EQ(run({at + split_as}).status, 0);
      const RunResult packed = run_pack({at + pack_as});
      EXPECT_EQ(packed.err, "");
      EXPECT_EQ(packed.status, 0);
      EXPECT_EQ(read_any_case(at, "pack.bin"), three);
    }
  });
}

// The container's own pieces named in the order a glob gives past piece 99
// are refused with the container typed in another case too.
TEST_F(EveryToolAnyCase, OwnPiecesInGlobOrderAreRefusedInAnyCase) {
  in_every_place([&](const std::string& at) {
    empty(at);
    Names args = {at + "G.BIN"};
    for (int number = 1; number <= 101; ++number) {
      char name[32];
      std::snprintf(name, sizeof name, "g_%02d.bin", number);
      write_file(at + name, "x");
      args.push_back(at + name);
    }
    std::sort(args.begin() + 1, args.end());
    const RunResult packed = run_pack(args);
    EXPECT_EQ(packed.status, 2);
    EXPECT_EQ(packed.err, placed("piecepack: '@G.BIN': its pieces are named in name order, not "
                                 "number order ('@g_100.bin' before '@G_11.BIN'): to pack them "
                                 "all, name none\n",
                                 at));
    EXPECT_EQ(read_any_case(at, "G.BIN"), "(none)");
  });
}

}  // namespace
