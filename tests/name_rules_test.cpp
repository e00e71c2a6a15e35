#include "container/name_rules.h"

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
