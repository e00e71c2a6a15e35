#include "container/piece_path.h"
#include "code_page_932.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* directory;
  const char* base_name;
  const char* extension;
};

const SplitCase split_cases[] = {
    {"C:\\data\\pack.bin", "C:", "\\data\\", "pack", ".bin"},
    {"pack.bin", "", "", "pack", ".bin"},
    {"C:pack.bin", "C:", "", "pack", ".bin"},
    {"\\\\server\\share\\dir\\pack.bin", "", "\\\\server\\share\\dir\\", "pack", ".bin"},
    {"dir/sub\\pack.bin", "", "dir/sub\\", "pack", ".bin"},
    {"\\\\?\\C:\\dir\\pack.bin", "", "\\\\?\\C:\\dir\\", "pack", ".bin"},
    {"archive.tar.gz", "", "", "archive.tar", ".gz"},
    {"C:\\x.y\\pack", "C:", "\\x.y\\", "pack", ""},
    {"C:\\a b\\c d.e f", "C:", "\\a b\\", "c d", ".e f"},
    {".profile", "", "", "", ".profile"},
    {"foo.", "", "", "foo", "."},
    {"a..b", "", "", "a.", ".b"},
    {"..profile", "", ".", "", ".profile"},
    {"...", "", "..", "", "."},
    {"foo:bar.txt", "", "", "foo:bar", ".txt"},
    {"1:x", "1:", "", "x", ""},
    {"C:\\foo\\..", "C:", "\\foo\\..", "", ""},
    {".", "", ".", "", ""},
    {"", "", "", "", ""},
    {"C:", "C:", "", "", ""},
    {"dir/", "", "dir/", "", ""},
    {"dir/..", "", "dir/..", "", ""},
    {"dir/..x", "", "dir/.", "", ".x"},
    {"*?.  ", "", "", "*?", ".  "},
};

TEST(SplitPath, WorkedExamplesInASingleByteCodePage) {
  for (const SplitCase& c : split_cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, single_byte_code_page());
    EXPECT_STREQ(parts.drive, c.drive);
    EXPECT_STREQ(parts.directory, c.directory);
    EXPECT_STREQ(parts.base_name, c.base_name);
    EXPECT_STREQ(parts.extension, c.extension);
    EXPECT_FALSE(parts.shortened);
  }
}

struct PieceCase {
  const char* path;
  const char* piece_1;
  const char* piece_2;
  const char* piece_10;
  const char* piece_100;
};

const PieceCase piece_cases[] = {
    {"C:\\data\\pack.bin", "C:\\data\\pack_01.bin", "C:\\data\\pack_02.bin",
     "C:\\data\\pack_10.bin", "C:\\data\\pack_100.bin"},
    {"pack.bin", "pack_01.bin", "pack_02.bin", "pack_10.bin", "pack_100.bin"},
    {"C:pack.bin", "C:pack_01.bin", "C:pack_02.bin", "C:pack_10.bin", "C:pack_100.bin"},
    {"\\\\server\\share\\dir\\pack.bin", "\\\\server\\share\\dir\\pack_01.bin",
     "\\\\server\\share\\dir\\pack_02.bin", "\\\\server\\share\\dir\\pack_10.bin",
     "\\\\server\\share\\dir\\pack_100.bin"},
    {"dir/sub\\pack.bin", "dir/sub\\pack_01.bin", "dir/sub\\pack_02.bin", "dir/sub\\pack_10.bin",
     "dir/sub\\pack_100.bin"},
    {"\\\\?\\C:\\dir\\pack.bin", "\\\\?\\C:\\dir\\pack_01.bin", "\\\\?\\C:\\dir\\pack_02.bin",
     "\\\\?\\C:\\dir\\pack_10.bin", "\\\\?\\C:\\dir\\pack_100.bin"},
    {"archive.tar.gz", "archive.tar_01.gz", "archive.tar_02.gz", "archive.tar_10.gz",
     "archive.tar_100.gz"},
    {"C:\\x.y\\pack", "C:\\x.y\\pack_01", "C:\\x.y\\pack_02", "C:\\x.y\\pack_10",
     "C:\\x.y\\pack_100"},
    {"C:\\a b\\c d.e f", "C:\\a b\\c d_01.e f", "C:\\a b\\c d_02.e f", "C:\\a b\\c d_10.e f",
     "C:\\a b\\c d_100.e f"},
    {".profile", "_01.profile", "_02.profile", "_10.profile", "_100.profile"},
    {"foo.", "foo_01.", "foo_02.", "foo_10.", "foo_100."},
    {"a..b", "a._01.b", "a._02.b", "a._10.b", "a._100.b"},
    {"..profile", "._01.profile", "._02.profile", "._10.profile", "._100.profile"},
    {"foo:bar.txt", "foo:bar_01.txt", "foo:bar_02.txt", "foo:bar_10.txt", "foo:bar_100.txt"},
    {"", "_01", "_02", "_10", "_100"},
};

std::string piece_path(const PathParts& parts, int number) {
  char path[piece_path_size];
  EXPECT_TRUE(make_piece_path(parts, number, path)) << number;
  return path;
}

// The name a piece path gives its file: what follows drive and directory.
std::string file_name(const PathParts& parts, const std::string& path) {
  return path.substr(std::string(parts.drive).size() + std::string(parts.directory).size());
}

// Each way: the container's parts and a number give the piece's path, and
// the piece's file name gives the number back.
TEST(MakePiecePath, WorkedExamples) {
  for (const PieceCase& c : piece_cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, single_byte_code_page());
    const std::pair<int, const char*> pieces[] = {
        {1, c.piece_1}, {2, c.piece_2}, {10, c.piece_10}, {100, c.piece_100}};
    for (const auto& [number, expected] : pieces) {
      EXPECT_EQ(piece_path(parts, number), expected);
      EXPECT_EQ(piece_number_of(parts, file_name(parts, expected)), number) << expected;
    }
  }
}

// Only the digits make_piece_path writes name a piece: at least two, no
// more zeros in front than that, and nothing else between base and extension.
TEST(PieceNumberOf, OnlyTheNamesPiecesGetHaveANumber) {
  const PathParts parts = split_path("dir/p_1.x", single_byte_code_page());
  const std::pair<const char*, int> cases[] = {
      {"p_1_09.x", 9},
      {"p_1_99.x", 99},
      {"p_1_100.x", 100},
      {"p_1_32767.x", 32767},
      {"p_1_32768.x", 32768},  // a number past the most pieces is still a number
      {"p_1_9.x", 0},
      {"p_1_009.x", 0},
      {"p_1_0100.x", 0},
      {"p_1_00.x", 0},
      {"p_1_+1.x", 0},
      {"p_1_-1.x", 0},
      {"p_1_1a.x", 0},
      {"p_1_01.y", 0},
      {"p_1_01.xx", 0},
      {"q_1_01.x", 0},
      {"p_101.x", 0},
      {"p_1_.x", 0},
      {"p_1_01", 0},
      {"p_1.x", 0},
      {"", 0},
      {"p_1_99999999999.x", 0},  // beyond an int: no number at all
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(piece_number_of(parts, name), number) << name;
}

TEST(PieceNumbersIn, TheRunFromOneAndTheFirstPieceAfterAGap) {
  const PathParts parts = split_path("p.x", single_byte_code_page());
  const struct {
    std::vector<std::string> names;
    int run;
    int next_after_gap;
    std::vector<int> numbers;
  } cases[] = {
      {{}, 0, 0, {}},
      {{"p_01.x", "p_02.x", "p.x", "other", "p_03.y"}, 2, 0, {1, 2}},
      {{"p_02.x", "p_03.x"}, 0, 2, {2, 3}},
      {{"p_01.x", "p_02.x", "p_05.x", "p_04.x"}, 2, 4, {1, 2, 4, 5}},
      {{"p_01.x", "p_03.x", "p_1.x", "p_002.x"}, 1, 3, {1, 3}},
      // Above `highest` (5), nothing is looked at.
      {{"p_01.x", "p_02.x", "p_03.x", "p_04.x", "p_05.x", "p_06.x"}, 5, 0, {1, 2, 3, 4, 5}},
      {{"p_01.x", "p_07.x"}, 1, 0, {1}},
      // A name listed twice (a second directory entry is no second piece).
      {{"p_03.x", "p_01.x", "p_03.x"}, 1, 3, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const PieceNumbers numbers = piece_numbers_in(parts, c.names, 5);
    EXPECT_EQ(numbers.run, c.run);
    EXPECT_EQ(numbers.next_after_gap, c.next_after_gap);
    EXPECT_EQ(numbers.numbers, c.numbers);
  }
}

TEST(MakePiecePath, NumbersHaveAtLeastTwoDigitsAndAreNeverCut) {
  const PathParts parts = split_path("p.x", single_byte_code_page());
  const std::pair<int, const char*> cases[] = {
      {9, "p_09.x"}, {10, "p_10.x"}, {99, "p_99.x"}, {100, "p_100.x"}, {32767, "p_32767.x"}};
  for (const auto& [number, expected] : cases) EXPECT_EQ(piece_path(parts, number), expected);
}

TEST(MakePiecePath, LimitOfThePathField) {
  // 256 bytes of path: pieces 1 to 99 need 259 bytes and fit, piece 100 needs 260.
  const std::string path = std::string(200, 'd') + "/" + std::string(51, 'b') + ".ext";
  ASSERT_EQ(path.size(), 256u);
  const PathParts parts = split_path(path.c_str(), single_byte_code_page());
  ASSERT_FALSE(parts.shortened);
  char piece[piece_path_size];
  ASSERT_TRUE(make_piece_path(parts, 99, piece));
  EXPECT_EQ(std::string(piece).size(), 259u);
  EXPECT_FALSE(make_piece_path(parts, 100, piece));
  EXPECT_STREQ(piece, "");

  // 253 bytes fit every number up to 32767.
  const PathParts short_parts = split_path(path.substr(3).c_str(), single_byte_code_page());
  ASSERT_TRUE(make_piece_path(short_parts, 32767, piece));
  EXPECT_EQ(std::string(piece).size(), 259u);
}

TEST(SplitPath, LongPathsAreShortened) {
  // 300 bytes without separator or dot: the first 260 are split, the base name keeps 255.
  const std::string long_name(300, 'n');
  const PathParts parts = split_path(long_name.c_str(), single_byte_code_page());
  EXPECT_TRUE(parts.shortened);
  EXPECT_EQ(std::string(parts.base_name), std::string(255, 'n'));
  EXPECT_EQ(piece_path(parts, 1), std::string(255, 'n') + "_01");

  // Exactly 260 bytes is split whole, but a part of 256 bytes loses its last byte.
  const std::string exact = std::string(3, 'd') + "/" + std::string(256, 'b');
  const PathParts exact_parts = split_path(exact.c_str(), single_byte_code_page());
  EXPECT_TRUE(exact_parts.shortened);
  EXPECT_EQ(std::string(exact_parts.base_name), std::string(255, 'b'));

  // 255 bytes in each part is whole.
  const std::string whole = std::string(4, 'd') + "/" + std::string(250, 'b');
  EXPECT_FALSE(split_path(whole.c_str(), single_byte_code_page()).shortened);
}

// Code page 932: lead bytes 0x81-0x9F and 0xE0-0xFC.
TEST(SplitPath, DoubleByteCharactersAreNeverTakenApart) {
  const CodePage cp932 = code_page_932();
  const struct {
    const char* path;
    const char* directory;
    const char* base_name;
    const char* extension;
    const char* piece_1;
  } cases[] = {
      // 0x95 0x5C is one character: its 0x5C is no separator.
      {"\x95\x5C.bin", "", "\x95\x5C", ".bin", "\x95\x5C_01.bin"},
      // 0x81 0x3A: the colon is the second byte of a character, so no drive.
      {"\x81\x3Ax", "", "\x81\x3Ax", "", "\x81\x3Ax_01"},
      // 0x81 0x2E: that dot starts no extension.
      {"a\x81\x2E"
       "b",
       "",
       "a\x81\x2E"
       "b",
       "",
       "a\x81\x2E"
       "b_01"},
      // A real separator after a double-byte character still separates.
      {"\x95\x5C\\\x83\x5C.txt", "\x95\x5C\\", "\x83\x5C", ".txt", "\x95\x5C\\\x83\x5C_01.txt"},
      // A lone lead byte at the end is left out, and that is no shortening.
      {"a\x81", "", "a", "", "a_01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, cp932);
    EXPECT_STREQ(parts.drive, "");
    EXPECT_STREQ(parts.directory, c.directory);
    EXPECT_STREQ(parts.base_name, c.base_name);
    EXPECT_STREQ(parts.extension, c.extension);
    EXPECT_FALSE(parts.shortened);
    EXPECT_EQ(piece_path(parts, 1), c.piece_1);
  }
  // The same 0x95 0x5C read byte by byte has a separator in it.
  const PathParts single = split_path("\x95\x5C.bin", single_byte_code_page());
  EXPECT_STREQ(single.directory, "\x95\x5C");
}

TEST(SplitPath, DoubleByteCharactersAreCutWhole) {
  const CodePage cp932 = code_page_932();
  std::string kanji;
  for (int i = 0; i < 128; ++i) kanji += "\x95\x5C";
  // A base name of 256 bytes keeps 127 characters, not 255 bytes.
  const PathParts parts = split_path(kanji.c_str(), cp932);
  EXPECT_TRUE(parts.shortened);
  EXPECT_EQ(std::string(parts.base_name), kanji.substr(0, 254));

  // A character that straddles byte 260 is left out of the split text.
  const std::string straddling = std::string(9, 'd') + "/" + std::string(249, 'b') + "\x95\x5C";
  ASSERT_EQ(straddling.size(), 261u);
  const PathParts cut = split_path(straddling.c_str(), cp932);
  EXPECT_TRUE(cut.shortened);
  EXPECT_EQ(std::string(cut.directory), std::string(9, 'd') + "/");
  EXPECT_EQ(std::string(cut.base_name), std::string(249, 'b'));
}

TEST(SplitPath, LeadByteRangesEndAtAPairWithAZero) {
  const unsigned char ranges[] = {0x81, 0x82, 0x00, 0x00, 0xE0, 0xFC};
  const CodePage code_page = lead_byte_code_page(ranges, sizeof ranges);
  EXPECT_TRUE(code_page.lead[0x82]);
  EXPECT_FALSE(code_page.lead[0xE0]);
  EXPECT_STREQ(split_path("\x82\x5C.x", code_page).base_name, "\x82\x5C");
  EXPECT_STREQ(split_path("\xE0\x5C.x", code_page).directory, "\xE0\x5C");
}

// On POSIX the locale's character set stands in for the ANSI code page.
TEST(SplitPath, Utf8LocaleReadsWholeCharacters) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr &&
      std::setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr) {
    GTEST_SKIP() << "no UTF-8 locale (C.UTF-8 or en_US.UTF-8)";
  }
  CodePage utf8;
  utf8.kind = CodePage::Kind::locale;
  const struct {
    const char* path;
    const char* directory;
    const char* base_name;
    const char* extension;
  } cases[] = {
      {"d\xC3\xA9j\xC3\xA0/r\xC3\xA9sum\xC3\xA9.t\xC3\xA9xt", "d\xC3\xA9j\xC3\xA0/",
       "r\xC3\xA9sum\xC3\xA9", ".t\xC3\xA9xt"},
      {"\xE8\xA1\xA8.bin", "", "\xE8\xA1\xA8", ".bin"},
      // A byte that starts no character is a character by itself.
      {"\xFF/\xFE.x", "\xFF/", "\xFE", ".x"},
      // Bytes that start but do not finish a character are kept, one
      // character each: a Latin-1 name in a UTF-8 locale names its own pieces.
      {"a.b\xE8\xA1", "", "a", ".b\xE8\xA1"},
      {"data.caf\xE9", "", "data", ".caf\xE9"},
      {"pack.bin\xC3", "", "pack", ".bin\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, utf8);
    EXPECT_STREQ(parts.directory, c.directory);
    EXPECT_STREQ(parts.base_name, c.base_name);
    EXPECT_STREQ(parts.extension, c.extension);
    EXPECT_FALSE(parts.shortened);
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
