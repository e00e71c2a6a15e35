// Where the file system matches names without case (exFAT and FAT through
// FUSE; under Wine every directory, the suite's own too), the three tools
// match piece names so: a piece file in another case is an own piece, a gap
// in another case is refused, a round trip typed in another case packs every
// piece, and own pieces named in glob order are refused however the
// container is typed. Names that are no piece stay no piece.
#include <algorithm>
#include <cstdio>
#include <iterator>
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
  // in, empty, and the kind of file system there: the suite's own directory
  // under Wine (and an exFAT mount, `wine_on_exfat`), a FUSE mount of exFAT
  // and of FAT natively.
  template <class Check>
  void in_every_place(const Check& check, bool wine_on_exfat = false) {
    if (target().windows) {
      SCOPED_TRACE("Wine");
      check(std::string(), std::string("wine"));
      if (!wine_on_exfat) return;
    }
    for (const std::string kind : {"exfat", "fat"}) {
      if (target().windows && kind != "exfat") continue;
      SCOPED_TRACE(kind);
      for (const Need& needed : needs_to_mount(kind)) NEEDS(needed);
      NEEDS(mount(kind));
      check(std::string("mnt/"), kind);
      unmount();
    }
  }
  // Empties the place of the names `at`.
  void empty(const std::string& at) {
    if (!at.empty()) return empty_mount();
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
  }
  // What the one file of the name `name` holds, in whatever case it is there.
  // (É and é are the letters outside ASCII the cases use.)
  std::string read_any_case(const std::string& at, const std::string& name) const {
    const auto lower = [](std::string text) {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      for (std::size_t found = text.find("\xC3\x89"); found != std::string::npos;
           found = text.find("\xC3\x89", found + 2))
        text[found + 1] = '\xA9';
      return text;
    };
    for (const std::string& there : listing(at.empty() ? "" : at.substr(0, at.size() - 1))) {
      if (lower(there) == lower(name)) return read_file(at + there);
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

// UTF-8 text as the run spells it in paths and messages: under Wine in its
// ANSI code page, 1252 (é and É are all the cases use).
std::string as_run_spells(std::string text) {
  if (!target().windows) return text;
  for (const auto& [letter, ansi] :
       {std::pair<std::string, std::string>{"\xC3\xA9", "\xE9"}, {"\xC3\x89", "\xC9"}}) {
    for (std::size_t found = text.find(letter); found != std::string::npos;
         found = text.find(letter, found + 1))
      text.replace(found, letter.size(), ansi);
  }
  return text;
}

// Whether names outside ASCII can be made there: fusefat refuses them.
bool takes_non_ascii(const std::string& place) {
  return place != "fat";
}

const std::vector<std::string> utf8 = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};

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
  in_every_place([&](const std::string& at, const std::string&) {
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

// A split typed in one case and a pack typed in another pack every piece,
// as do pieces renamed into another case (as an upper-casing copy leaves
// them), outside ASCII too; piecelist foresees no refusal.
TEST_F(EveryToolAnyCase, ARoundTripTypedInAnotherCasePacksEveryPiece) {
  const std::string three = container_bytes({1, 2, 3}, "abbccc");
  const struct {
    std::string split_as;
    std::string pack_as;
    std::string renamed_prefix;  // of the pieces renamed before the pack ("": none)
  } trips[] = {
      {"PACK.BIN", "pack.bin", ""},
      {"pack.bin", "PACK.BIN", ""},
      {"\xC3\xA9.bin", "\xC3\xA9.bin", "\xC3\x89"},  // é_01.bin as É_01.BIN
      {"\xC3\xA9.bin", "\xC3\x89.BIN", ""},
  };
  in_every_place([&](const std::string& at, const std::string& place) {
    for (const auto& trip : trips) {
      SCOPED_TRACE(trip.split_as + " then " + trip.pack_as + " " + trip.renamed_prefix);
      if (!takes_non_ascii(place) && trip.split_as[0] < 0) continue;
      empty(at);
      write_file(at + trip.split_as, three);
      ASSERT_EQ(run({at + trip.split_as}, utf8).status, 0);
      for (int number = 1; !trip.renamed_prefix.empty() && number <= 3; ++number) {
        const std::string digits = "_0" + std::to_string(number);
        std::filesystem::rename(path(at + "\xC3\xA9" + digits + ".bin"), path(at + "moved"));
        std::filesystem::rename(path(at + "moved"),
                                path(at + trip.renamed_prefix + digits + ".BIN"));
      }
      const RunResult listed = run_list({at + trip.pack_as}, utf8);
      EXPECT_EQ(listed.status, 0);
      EXPECT_EQ(listed.out.substr(listed.out.rfind('\n', listed.out.size() - 2) + 1),
                "3 pieces, 6 bytes, 0 bytes after the last piece\n");
      const RunResult packed = run_pack({at + trip.pack_as}, utf8);
      EXPECT_EQ(packed.err, "");
      EXPECT_EQ(packed.status, 0);
      EXPECT_EQ(read_any_case(at, trip.pack_as), three);
    }
  });
}

// The container named as one of its pieces in another case is the
// container itself, refused: where FUSE gives one file another inode under
// each spelling (FAT and exFAT, natively and under Wine) by its name.
TEST_F(EveryToolAnyCase, TheContainerNamedInAnotherCaseIsNoPiece) {
  const std::string two = container_bytes({3, 4}, "abcdefg");
  const struct {
    std::string container;
    Names named;          // as typed, in the place
    std::string refused;  // the name refused
  } cases[] = {
      {"c.bin", {"C.BIN"}, "C.BIN"},
      {"\xC3\xA9.bin", {"\xC3\x89.BIN"}, "\xC3\x89.BIN"},
      {"PACK.BIN", {"a.bin", "pack.bin"}, "pack.bin"},  // a glob *.bin taking it in
  };
  in_every_place(
      [&](const std::string& at, const std::string& place) {
        for (const auto& c : cases) {
          SCOPED_TRACE(c.container + " " + c.refused);
          if (!takes_non_ascii(place) && c.container[0] < 0) continue;
          empty(at);
          write_file(at + c.container, two);
          write_file(at + "a.bin", "x");
          Names args = {at + c.container};
          std::transform(c.named.begin(), c.named.end(), std::back_inserter(args),
                         [&at](const std::string& name) { return at + name; });
          const RunResult packed = run_pack(args, utf8);
          EXPECT_EQ(packed.err, as_run_spells("piecepack: '" + at + c.refused +
                                              "': is the container itself\n"));
          EXPECT_EQ(packed.status, 2);
          EXPECT_EQ(read_any_case(at, c.container), two);
        }
      },
      true);
}

// The container's own pieces named in the order a glob gives past piece 99
// are refused with the container typed in another case too, outside ASCII
// as well.
TEST_F(EveryToolAnyCase, OwnPiecesInGlobOrderAreRefusedInAnyCase) {
  const struct {
    std::string container;  // as typed
    std::string base;       // of the pieces' names
    std::string typed_base;
    std::string typed_extension;
  } cases[] = {
      {"G.BIN", "g", "G", ".BIN"},
      {"\xC3\x89.bin", "\xC3\xA9", "\xC3\x89", ".bin"},
  };
  in_every_place(
      [&](const std::string& at, const std::string& place) {
        for (const auto& c : cases) {
          SCOPED_TRACE(c.container);
          if (!takes_non_ascii(place) && c.container[0] < 0) continue;
          empty(at);
          Names args = {at + c.container};
          for (int number = 1; number <= 101; ++number) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "_%02d", number);
            write_file(at + c.base + digits + ".bin", "x");
            args.push_back(at + c.base + digits + ".bin");
          }
          std::sort(args.begin() + 1, args.end());
          const RunResult packed = run_pack(args, utf8);
          EXPECT_EQ(packed.status, 2);
          EXPECT_EQ(packed.err, as_run_spells(placed(
                                    "piecepack: '@" + c.container +
                                        "': its pieces are named in name order, not number "
                                        "order ('@" +
                                        c.base + "_100.bin' before '@" + c.typed_base + "_11" +
                                        c.typed_extension + "'): to pack them all, name none\n",
                                    at)));
          EXPECT_EQ(read_any_case(at, c.container), "(none)");
        }
      },
      true);
}

// Where names are compared byte for byte (the suite's own directory, ext4 or
// tmpfs), names in another case stay other files: named, the file in
// another case is a piece like any other, and a container typed in another
// case is another container, its pieces named in any order.
class EveryToolPosixExactNames : public ToolRun {};

TEST_F(EveryToolPosixExactNames, NamesInAnotherCaseAreOtherFiles) {
  write_file("c.bin", container_bytes({1}, "a"));
  write_file("C.BIN", "upper");
  RunResult packed = run_pack({"c.bin", "C.BIN"}, utf8);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(read_file("c.bin"), container_bytes({5}, "upper"));

  Names args = {"\xC3\x89.bin"};
  for (int number = 1; number <= 101; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "\xC3\xA9_%02d.bin", number);
    write_file(name, std::string(1, static_cast<char>(number)));
    args.push_back(name);
  }
  std::sort(args.begin() + 1, args.end());
  packed = run_pack(args, utf8);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  EXPECT_TRUE(exists("\xC3\x89.bin"));
  // And é_01.BIN is no piece of é.bin there.
  write_file("\xC3\xA9.bin", container_bytes({1}, "a"));
  std::filesystem::rename(path("\xC3\xA9_01.bin"), path("\xC3\x89_01.BIN"));
  packed = run_pack({"\xC3\xA9.bin"}, utf8);
  EXPECT_EQ(packed.err,
            "piecepack: '\xC3\xA9.bin': '\xC3\xA9_01.bin' is missing, but '\xC3\xA9_02.bin' "
            "after it is there\n");
  EXPECT_EQ(packed.status, 2);
}

}  // namespace
