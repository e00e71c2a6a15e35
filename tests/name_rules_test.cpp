#include "container/name_rules.h"
#include "loose_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

PathParts parts_of(const char* path) {
  return split_path(path, single_byte_code_page());
}

// A loose file system takes a plain name as it is; one with what Windows
// keeps out of names, a control, a byte outside ASCII or a dot or space at
// its end it may take as another (or refuse).
TEST(NameRules, PlainNames) {
  const struct {
    const char* container;
    bool plain;
  } cases[] = {
      {"pack.bin", true},      {"a b.c d", true},    {"noext", true},    {"pack.bin.", false},
      {"pack.bin ", false},    {"ab:c.bin", false},  {"a*b.bin", false}, {"a?b.bin", false},
      {"a\"b.bin", false},     {"a|b.bin", false},   {"a<b.bin", false}, {"a\tb.bin", false},
      {"\xC3\xA9.bin", false}, {"a\x7F.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    EXPECT_EQ(plain_names(parts_of(c.container)), c.plain);
  }
}

// Letters of the common scripts keep a character outside ASCII under any
// folding; compatibility forms, the sharp s, the Kelvin sign, invisible
// characters and bytes that are no UTF-8 may fold into ASCII or nothing.
TEST(NameRules, WhatMayFoldIntoAscii) {
  const struct {
    const char* text;
    bool may;
  } cases[] = {
      {"", false},
      {"\xC3\xA9", false},           // é
      {"\xC3\x89t\xC3\xA9", false},  // Été
      {"\xD0\x96", false},           // Cyrillic Zhe
      {"\xE8\xA1\xA8", false},       // 表
      {"\xF0\xA0\x80\x80", false},   // U+20000
      {"\xE2\x84\xAA", true},        // U+212A KELVIN SIGN
      {"\xC3\x9F", true},            // U+00DF sharp s
      {"\xEF\xBC\xA1", true},        // U+FF21 fullwidth A
      {"\xE2\x80\x8B", true},        // U+200B zero width space
      {"\xC3\xA9\xE2\x84\xAA", true},
      {"\xC3", true},              // cut short
      {"\xC0\xA1", true},          // overlong
      {"\xC3\x41", true},          // a lead byte without its continuation
      {"\xF5\x80\x80\x80", true},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(may_fold_into_ascii(c.text), c.may);
  }
}

// The ASCII head and tail of a name, case folded, must fit the start and
// end of a piece name of some count of digits (2 to 5); what lies between
// them may fold into anything.
TEST(NameRules, WhatMayStandForAPiece) {
  const PathParts folded = folded_ascii_case(parts_of("Pack.Bin"));
  const struct {
    const char* head;
    const char* tail;
    bool may;
  } cases[] = {
      {"pac", "_01.bin", true},  // U+212A for the k
      {"PAC", "_01.BIN", true},  // in any case
      {"", "", true},            // all of it between
      {"pack_", ".bin", true},   // the digits between
      {"pack_1234", "5.bin", true},
      {"pack_12345", "6.bin", false},  // six digits: none has so many
      {"pac", "_0x.bin", false},
      {"pax", "", false},
      {"", ".txt", false},
      {"pack_01.bin", "x", false},  // longer than any piece name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.head) + "..." + c.tail);
    EXPECT_EQ(may_stand_for_piece(folded, c.head, c.tail), c.may);
  }
}

TEST(NameRules, TheNumberAnAsciiTailTells) {
  const PathParts folded = folded_ascii_case(parts_of("pack.bin"));
  const struct {
    const char* tail;
    int number;
  } cases[] = {
      {"_01.bin", 1},  {"k_07.BIN", 7}, {"_100.bin", 100}, {"_32768.bin", 32768}, {"_1.bin", 0},
      {"_001.bin", 0}, {"01.bin", 0},   {"_01.txt", 0},    {".bin", 0},           {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(number_in_tail(folded, c.tail), c.number);
  }
}

// Names a file system comparing loosely takes as one fold alike: by the
// upcase table of NTFS, exFAT and Windows (simple uppercase), and where one
// folds instead (simple case folding) too, which leans to taking them as
// one. One character is never two, and text that is no UTF-8 folds ASCII
// alone.
TEST(NameRules, NamesFoldedAlike) {
  const struct {
    const char* a;
    const char* b;
    bool alike;
  } cases[] = {
      {"pack.bin", "PACK.BIN", true},
      {"\xC3\xA9.bin", "\xC3\x89.BIN", true},  // é, É
      {"\xC3\xA9", "e", false},                // é is no e
      {"\xC3\x9F", "\xE1\xBA\x9E", true},      // ß, U+1E9E capital sharp s
      {"\xC3\x9F", "SS", false},               // never two characters
      {"\xE2\x84\xAA", "k", true},             // U+212A KELVIN SIGN folds into k
      {"\xE2\x84\xAA", "K", true},
      {"\xC4\xB0", "i", false},  // U+0130 dotted capital I: none of i
      {"\xC4\xB0", "I", false},
      {"\xC4\xB1", "I", true},                          // U+0131 dotless i: I's lower case too
      {"\xCF\x82", "\xCF\x83", true},                   // final sigma, sigma
      {"\xCF\x82", "\xCE\xA3", true},                   // and capital sigma
      {"\xD0\x96", "\xD0\xB6", true},                   // Cyrillic Zhe
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // past the BMP: as it is
      {"\xFF"
       "a",
       "\xFF"
       "A",
       true},  // no UTF-8: ASCII folded
      {"\xC3"
       "a\xC3\xA9",
       "\xC3"
       "A\xC3\x89",
       false},                                 // ... and nothing else
      {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate: no UTF-8
      {"\xC0\xA1", "!", false},                // overlong: no UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.a) + " / " + c.b));
    EXPECT_EQ(folded_name(c.a) == folded_name(c.b), c.alike);
  }
}

// A named piece is the container's own piece `number` where the file
// system takes its name for that piece's: the base name ends at any
// underscore. (Names outside ASCII are in the code page of the run, compared
// by the system's own comparison on Windows: tests/e2e shows them on the
// file systems themselves.)
TEST(NameRules, PieceNumbersOfNamesComparedLoosely) {
  const struct {
    const char* container;
    const char* name;
    int number;
  } cases[] = {
      {"G.BIN", "g_11.bin", 11},
      {"a_b.bin", "A_B_01.BIN", 1},
      {"noext", "NOEXT_07", 7},
      {"c.bin", "c_001.bin", 0},
      {"c.bin", "c_1.bin", 0},
      {"c.bin", "c_01.bin.txt", 0},
      {"c.bin", "d_01.bin", 0},
      {"c.bin", "c_00.bin", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " / " + c.name);
    EXPECT_EQ(piece_number_loosely(parts_of(c.container), c.name), c.number);
  }
}

// A glob's order past 99 is a listing's (by bytes, by the letters and
// digits alone); number order past 99 is none of them.
TEST(NameRules, TheOrdersOfAListing) {
  (void)std::setlocale(LC_COLLATE, "C");
  const struct {
    std::vector<std::string> names;
    bool sorted;
  } cases[] = {
      {{"g_10.bin", "g_100.bin", "g_101.bin", "g_11.bin"}, true},  // bytes
      {{"g_09.bin", "g_100.bin", "g_10.bin"}, true},               // letters and digits alone
      {{"G_09.bin", "g_100.bin", "G_10.bin"}, true},               // case folded
      {{"g_99.bin", "g_100.bin"}, false},                          // number order
      {{"b.bin", "a.bin"}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(sorted_as_a_listing(c.names), c.sorted);
  }
}

}  // namespace
