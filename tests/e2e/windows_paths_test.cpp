// Paths as Windows reads them: a last component's trailing dots and spaces,
// which Windows drops, through all three tools; separators shown as typed;
// the Windows escape read back; a path whose full form is past MAX_PATH.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

// Paths through any of the tools on Windows.
class EveryToolWindowsPaths : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (!target().windows) GTEST_SKIP() << "Windows paths";
  }
  void clear() {
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
  }
};

// The pieces are named from the path as typed, and Windows drops the dot or
// space at the end: `pack.bin.` gives `pack.bin_01` (not `pack.bin_01.`),
// `pack.bin ` gives `pack_01.bin`. The listing, the messages and the pack's
// own pieces all go by the names the files really get: a gap among them is
// found as among any others.
TEST_F(EveryToolWindowsPaths, TrailingDotsAndSpacesGoAsWindowsDropsThem) {
  const std::string container = container_bytes({2, 1, 1}, "abcd");
  const struct {
    std::string typed;
    std::string piece_1;
    std::string piece_2;
  } cases[] = {
      {"pack.bin.", "pack.bin_01", "pack.bin_02"},
      {"pack.bin ", "pack_01.bin", "pack_02.bin"},
      {"pack.bin. .", "pack.bin. _01", "pack.bin. _02"},  // the extension is the last dot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    clear();
    write_file("pack.bin", container);
    RunResult result = run_list({c.typed});
    EXPECT_EQ(result.status, 0);
    std::string piece_3 = c.piece_2;
    piece_3.replace(piece_3.find("_02"), 3, "_03");
    EXPECT_EQ(result.out, columns + listing_row(1, 8, 2, c.piece_1) +
                              listing_row(2, 10, 1, c.piece_2) + listing_row(3, 11, 1, piece_3) +
                              "3 pieces, 4 bytes, 0 bytes after the last piece\n");
    result = run({c.typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(), (Names{"pack.bin", c.piece_1, c.piece_2, piece_3}));
    EXPECT_EQ(read_file(c.piece_2), "c");

    // Packed back from the pieces the split wrote, found by their names.
    std::filesystem::remove(path("pack.bin"));
    result = run_pack({c.typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("pack.bin"), container);

    // A new container from pieces with a gap: refused, not packed short.
    std::filesystem::remove(path("pack.bin"));
    std::filesystem::rename(path(c.piece_2), path("aside"));
    result = run_pack({c.typed});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "piecepack: '" + c.typed.substr(0, 8) + "': '" + c.piece_2 +
                              "' is missing, but '" + piece_3 + "' after it is there\n");
    EXPECT_FALSE(exists("pack.bin"));
    std::filesystem::rename(path("aside"), path(c.piece_2));
    write_file("pack.bin", container);

    // A message names the file Windows would make.
    std::filesystem::remove(path(c.piece_2));
    std::filesystem::create_directory(path(c.piece_2));
    const std::string told = "'" + c.piece_2 +
                             "': cannot create piece: " + windows_error_text(win32_access_denied) +
                             "\n";
    EXPECT_EQ(run_list({c.typed}).err, "piecelist: " + told);
    EXPECT_EQ(run({c.typed}).err, "piecesplit: " + told);
  }
}

// Backslashes, drive letters and the \\?\ prefix are shown as they are:
// a path in a message or a listing can be pasted back into cmd.
TEST_F(EveryToolWindowsPaths, SeparatorsAreShownAsTyped) {
  std::filesystem::create_directory(path("sub"));
  write_file("sub/bad.bin", "\x01");
  write_file("sub/c.bin", container_bytes({1}, "z"));
  RunResult result = run({"sub\\bad.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'sub\\bad.bin': damaged container: it ends inside the piece count (1 of 2 "
            "bytes)\n");
  std::string windows_dir = "Z:" + dir_;  // Wine's Z: is the Unix root
  std::replace(windows_dir.begin(), windows_dir.end(), '/', '\\');
  for (const std::string& typed : {std::string("sub\\c.bin"), windows_dir + "\\sub\\c.bin",
                                   "\\\\?\\" + windows_dir + "\\sub\\c.bin"}) {
    SCOPED_TRACE(typed);
    std::string piece = typed;
    piece.insert(piece.size() - 4, "_01");
    result = run_list({typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, columns + listing_row(1, 4, 1, piece) +
                              "1 piece, 1 byte, 0 bytes after the last piece\n");
  }
}

// Where Windows drops nothing, nothing is dropped from the path shown: a
// last part of dots alone after a separator (`sub\..` is a directory, not
// `sub\`), and a \\?\ path, which names a file with its trailing dots and
// spaces (none here: such a name is not found).
TEST_F(EveryToolWindowsPaths, WhereWindowsDropsNothingThePathIsShownAsTyped) {
  std::filesystem::create_directory(path("sub"));
  std::string windows_dir = "Z:" + dir_;  // Wine's Z: is the Unix root
  std::replace(windows_dir.begin(), windows_dir.end(), '/', '\\');
  write_file("c.bin", container_bytes({1}, "z"));
  const std::string not_found = windows_error_text(win32_file_not_found);
  const struct {
    std::string typed;
    std::string reason;
  } cases[] = {
      {"sub\\..", "is a directory"},
      {"sub\\.", "is a directory"},
      {"\\\\?\\" + windows_dir + "\\c.bin.", not_found},
      {"\\\\?\\" + windows_dir + "\\c.bin ", not_found},
      {"\\\\?\\" + windows_dir + "\\c.bin. .", not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    for (const bool list : {false, true}) {
      const RunResult result = list ? run_list({c.typed}) : run({c.typed});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, std::string(list ? "piecelist" : "piecesplit") + ": '" + c.typed +
                                "': " + c.reason + "\n");
    }
  }
  EXPECT_EQ(listing(), (Names{"c.bin", "sub/"}));
}

// Read back: the escape undone gives the name typed. A quote is doubled (as
// in a PowerShell string in quotes), and a character that cannot be shown
// is <U+XXXX>, which no Windows name can hold.
std::string unescape_windows(const std::string& shown) {
  std::string name;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown.compare(at, 2, "''") == 0) {
      name += '\'';
      ++at;
    } else if (shown.compare(at, 3, "<U+") == 0 && shown.find('>', at) != std::string::npos) {
      const std::size_t end = shown.find('>', at);
      const unsigned long code_point = std::stoul(shown.substr(at + 3, end - at - 3), nullptr, 16);
      if (code_point < 0x80) {  // UTF-8 for the cases here: below U+0800
        name += static_cast<char>(code_point);
      } else {
        name += static_cast<char>(0xC0 | code_point >> 6);
        name += static_cast<char>(0x80 | (code_point & 0x3F));
      }
      at = end;
    } else {
      name += shown[at];
    }
  }
  return name;
}

struct EscapedWindowsName {
  std::string label;
  std::string name;  // as typed, and its Unix name (UTF-8)
  std::string lang;  // Wine's ANSI code page: 1252, or 65001 for hi_IN
  std::string shown;
};

class EveryToolWindowsEscape : public ToolCase<EscapedWindowsName, EveryToolWindowsPaths> {};

TEST_P(EveryToolWindowsEscape, ReadsBack) {
  const EscapedWindowsName& c = GetParam();
  NEEDS(installed_locale(c.lang));
  const std::vector<std::string> env = {"LANG=" + c.lang, "LC_ALL=" + c.lang};
  write_file(c.name, "\x01");
  const RunResult result = run({c.name}, env);
  EXPECT_EQ(result.err,
            "piecesplit: '" + c.shown +
                "': damaged container: it ends inside the piece count (1 of 2 bytes)\n");
  EXPECT_EQ(unescape_windows(c.shown), c.name);
  write_file(c.name, container_bytes({1}, "z"));
  std::string piece = c.shown;
  piece.insert(piece.rfind('.'), "_01");
  EXPECT_EQ(run_list({c.name}, env).out, columns + listing_row(1, 4, 1, piece) +
                                             "1 piece, 1 byte, 0 bytes after the last piece\n");
}

INSTANTIATE_TEST_SUITE_P(
    , EveryToolWindowsEscape,
    ::testing::Values(EscapedWindowsName{"quote", "it's.bin", "en_US.UTF-8", "it''s.bin"},
                      EscapedWindowsName{"two_quotes", "a''b.bin", "en_US.UTF-8", "a''''b.bin"},
                      EscapedWindowsName{"delete", "del\x7f.bin", "en_US.UTF-8", "del<U+007F>.bin"},
                      // The one-character CSI, in code page 65001.
                      EscapedWindowsName{"c1_control",
                                         "csi\xc2\x9b"
                                         "31m.bin",
                                         "hi_IN.UTF-8", "csi<U+009B>31m.bin"}),
    case_name<EscapedWindowsName>);

// A relative path within a piece name's 259 bytes whose full form is past
// MAX_PATH (260): listed, split and packed alike. (Real Windows holds a
// program to that limit unless long paths are enabled; the tools then give
// the path in its \\?\ form. Wine has no limit, but takes that form too.)
TEST_F(EveryToolWindowsPaths, APathPastMaxPathIsListedSplitAndPackedAlike) {
  std::string directory;
  for (const char letter : {'a', 'b', 'c'}) directory += std::string(78, letter) + "/";
  std::filesystem::create_directories(path(directory));
  const std::string typed = directory + "c.bin";
  ASSERT_GT(("Z:" + path(typed)).size(), 260u);
  const std::string container = container_bytes({2, 1}, "abc");
  write_file(typed, container);
  RunResult result = run_list({typed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, columns + listing_row(1, 6, 2, directory + "c_01.bin") +
                            listing_row(2, 8, 1, directory + "c_02.bin") +
                            "2 pieces, 3 bytes, 0 bytes after the last piece\n");
  result = run({typed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(directory), (Names{"c.bin", "c_01.bin", "c_02.bin"}));
  std::filesystem::remove(path(typed));
  result = run_pack({typed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(typed), container);
  EXPECT_EQ(listing(directory), (Names{"c.bin", "c_01.bin", "c_02.bin"}));
}

}  // namespace
