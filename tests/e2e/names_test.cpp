// Piece names as piecesplit makes and shows them: from the name as typed,
// every byte of a POSIX name kept, double-byte characters whose second byte
// is a backslash (0x5C in code page 932 and in GBK) never split, and names
// in messages escaped so that they read back exactly.
#include <locale.h>

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"

namespace {

using Names = std::vector<std::string>;

class PieceSplitNames : public ToolRun {
 protected:
  // The container's one piece is named `piece_1`, and nothing else is made.
  void expect_piece_name(const std::string& container, const std::string& piece_1) {
    write_file(container, container_bytes({1}, "z"));
    const RunResult result = run({container});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(), (Names{container, piece_1}));
    EXPECT_EQ(read_file(piece_1), "z");
  }
};

// A container name and its first piece's.
struct NameCase {
  std::string label;
  std::string container;
  std::string piece_1;
};

// In code page 932 the second byte of many characters is 0x5C, the
// backslash. Under Wine, LANG=ja_JP.UTF-8 makes 932 the ANSI code page, and
// hi_IN.UTF-8 (a locale with no legacy code page) makes it UTF-8 (65001);
// on Linux the same names are UTF-8 and must come out the same.
struct DoubleByteName {
  std::string label;
  std::string language;
  std::string container;
  std::string piece_1;
  std::string piece_2;
};

// The cases in one language (ja_JP: everywhere; hi_IN, code page 65001: Wine's only).
std::vector<DoubleByteName> double_byte_names(const std::string& language) {
  // 表 is 0x95 0x5C and ソ is 0x83 0x5C in code page 932.
  const DoubleByteName names[] = {
      {"kanji", "", "表.bin", "表_01.bin", "表_02.bin"},
      {"katakana_extension", "", "data.ソ", "data_01.ソ", "data_02.ソ"},
      {"both_parts", "", "ソ表.表ソ", "ソ表_01.表ソ", "ソ表_02.表ソ"},
      {"second_lead_range", "", "data.濬", "data_01.濬", "data_02.濬"},  // 0xE0 0x5C
  };
  std::vector<DoubleByteName> cases;
  for (DoubleByteName name : names) {
    name.label = language.substr(0, 5) + "_" + name.label;
    name.language = language;
    cases.push_back(name);
  }
  return cases;
}

class PieceSplitDoubleByteNames : public ToolCase<DoubleByteName, PieceSplitNames> {};

TEST_P(PieceSplitDoubleByteNames, WhoseSecondByteIsABackslash) {
  const DoubleByteName& c = GetParam();
  if (c.language == "hi_IN.UTF-8" && !target().windows)
    GTEST_SKIP() << "code page 65001 is Wine's: natively the ja_JP.UTF-8 cases are UTF-8 already";
  NEEDS(installed_locale(c.language));
  write_file(c.container, container_bytes({2, 1}, "abc"));
  const RunResult result = run({c.container}, {"LANG=" + c.language, "LC_ALL=" + c.language});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(), (Names{c.container, c.piece_1, c.piece_2}));
  EXPECT_EQ(read_file(c.piece_1), "ab");
  EXPECT_EQ(read_file(c.piece_2), "c");
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitDoubleByteNames,
                         ::testing::ValuesIn(double_byte_names("ja_JP.UTF-8")),
                         case_name<DoubleByteName>);
// Code page 65001 is Wine's: natively the ja_JP.UTF-8 cases are UTF-8 already.
INSTANTIATE_TEST_SUITE_P(Windows, PieceSplitDoubleByteNames,
                         ::testing::ValuesIn(double_byte_names("hi_IN.UTF-8")),
                         case_name<DoubleByteName>);

// Names are used exactly as typed: only the last dot of the final
// component starts the extension, and nothing is trimmed.
class PieceSplitTypedNames : public ToolCase<NameCase, PieceSplitNames> {};

TEST_P(PieceSplitTypedNames, AreMadeFromTheNameAsTyped) {
  expect_piece_name(GetParam().container, GetParam().piece_1);
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitTypedNames,
                         ::testing::Values(NameCase{"dot_file", ".profile", "_01.profile"},
                                           NameCase{"two_dots", "a..b", "a._01.b"},
                                           NameCase{"spaces", "c d.e f", "c d_01.e f"},
                                           NameCase{"no_extension", "noext", "noext_01"},
                                           NameCase{"two_extensions", "archive.tar.gz",
                                                    "archive.tar_01.gz"}),
                         case_name<NameCase>);

class PieceSplitPosixOnlyNames : public ToolCase<NameCase, PieceSplitNames> {};

TEST_P(PieceSplitPosixOnlyNames, KeepATrailingDotAndAColon) {
  if (target().windows) {
    GTEST_SKIP() << "Windows drops a trailing dot and reads a colon as a stream name";
  }
  expect_piece_name(GetParam().container, GetParam().piece_1);
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitPosixOnlyNames,
                         ::testing::Values(NameCase{"trailing_dot", "foo.", "foo_01."},
                                           NameCase{"colon", "foo:bar.txt", "foo:bar_01.txt"}),
                         case_name<NameCase>);

// On POSIX a name is bytes: a byte that starts no complete character in the
// locale is a character of its own, never dropped (which would give the
// pieces of another name).
struct NameInLocale {
  std::string label;
  std::string lang;  // LC_ALL=...
  std::string container;
  std::string piece_1;
};

std::vector<NameInLocale> names_in_locales() {
  const NameCase names[] = {
      {"latin1", "data.caf\xE9", "data_01.caf\xE9"},            // Latin-1 in a UTF-8 locale
      {"lead_byte_at_end", "pack.bin\xC3", "pack_01.bin\xC3"},  // the start of a character
      {"cut_character", "x\xE8\xA1.y", "x\xE8\xA1_01.y"},       // cut short inside the name
  };
  std::vector<NameInLocale> cases;
  for (const std::string lang : {utf8_locale(), "C"}) {
    const std::string label = lang == "C" ? "C" : "utf8";
    std::transform(std::begin(names), std::end(names), std::back_inserter(cases),
                   [&](const NameCase& name) {
                     return NameInLocale{label + "_" + name.label, "LC_ALL=" + lang, name.container,
                                         name.piece_1};
                   });
  }
  return cases;
}

class PieceSplitPosixNameBytes : public ToolCase<NameInLocale, PieceSplitNames> {};

TEST_P(PieceSplitPosixNameBytes, KeepEveryByteOfAPosixName) {
  if (target().windows) GTEST_SKIP() << "Windows names are characters of the ANSI code page";
  const NameInLocale& c = GetParam();
  write_file(c.container, container_bytes({1}, "z"));
  const RunResult result = run({c.container}, {c.lang});
  EXPECT_EQ(result.status, 0) << c.container;
  EXPECT_EQ(listing(), (Names{c.container, c.piece_1}));
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitPosixNameBytes, ::testing::ValuesIn(names_in_locales()),
                         case_name<NameInLocale>);

// GBK: second bytes run from 0x40 up and include 0x5C and 0x7C.
class PieceSplitGbkNamesPosix : public ToolCase<NameCase, PieceSplitNames> {};

TEST_P(PieceSplitGbkNamesPosix, DoubleByteLocaleNamesKeepTheirSecondBytes) {
  if (target().windows) GTEST_SKIP() << "covered by the code page 932 case";
  if (target().static_glibc) {
    GTEST_SKIP() << "a static glibc cannot load the GBK charset module";
  }
  NEEDS(installed_locale("zh_CN.GBK"));
  const NameCase& c = GetParam();
  write_file(c.container, container_bytes({1}, "z"));
  const RunResult result = run({c.container}, {"LC_ALL=zh_CN.GBK"});
  EXPECT_EQ(result.status, 0) << c.container;
  EXPECT_EQ(listing(), (Names{c.container, c.piece_1}));
}

INSTANTIATE_TEST_SUITE_P(
    , PieceSplitGbkNamesPosix,
    ::testing::Values(NameCase{"in_extension", "a.\x81\x5C", "a_01.\x81\x5C"},
                      NameCase{"in_base_name", "\x81\x5C.bin", "\x81\x5C_01.bin"},
                      NameCase{"bar_second_byte", "b\x81\x7C.x", "b\x81\x7C_01.x"}),
    case_name<NameCase>);

// The cases of PieceSplitNames that can run only on POSIX (tests/CMakeLists.txt).
class PieceSplitNamesPosix : public PieceSplitNames {};

// A name with control bytes cannot act on the terminal through a message:
// they are escaped, and the fault stays on one line.
TEST_F(PieceSplitNamesPosix, ControlBytesInMessagesAreEscaped) {
  if (target().windows) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string name = "a\033]0;owned\a\n\x7F\t b\r.bin";
  write_file(name, "\x01");
  const RunResult result = run({name});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'a\\033]0;owned\\a\\n\\177\\t b\\r.bin': damaged container: it ends "
            "inside the piece count (1 of 2 bytes)\n");
}

// What the tools print of a name can be read back to its very bytes: the
// escape undone gives the name, for a table of names that a careless escape
// would make ambiguous, let act on a terminal, or cut at its second byte.
// Read as the characters of `locale`: a backslash that is the second byte
// of a double-byte character is no escape.
std::string unescape(const std::string& shown, locale_t locale) {
  const locale_t before = uselocale(locale);
  std::string bytes;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    std::mbstate_t state{};
    const std::size_t length = std::mbrlen(shown.data() + at, shown.size() - at, &state);
    if (length > 1 && length <= shown.size() - at) {
      bytes += shown.substr(at, length);
      at += length - 1;
      continue;
    }
    if (shown[at] != '\\' || at + 1 == shown.size()) {
      bytes += shown[at];
      continue;
    }
    const char next = shown[++at];
    const std::string named = "abtnvfr";
    const std::string meant = "\a\b\t\n\v\f\r";
    if (named.find(next) != std::string::npos) {
      bytes += meant[named.find(next)];
    } else if (next >= '0' && next <= '7' && at + 2 < shown.size()) {
      bytes += static_cast<char>(std::stoi(shown.substr(at, 3), nullptr, 8));
      at += 2;
    } else {
      bytes += next;  // \\ and \'
    }
  }
  uselocale(before);
  return bytes;
}

// A locale of this system, freed with its owner.
struct Locale {
  explicit Locale(const std::string& name)
      : handle(newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0))) {}
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  ~Locale() {
    if (handle != static_cast<locale_t>(0)) freelocale(handle);
  }
  locale_t handle;
};

struct EscapedName {
  std::string label;
  std::string name;
  std::string locale;  // LANG for the run
  bool raw;            // printable in that locale: shown as it is
};

std::vector<EscapedName> escaped_names() {
  const std::string utf8 = utf8_locale();
  return {
      {"tab", "tab\there.bin", utf8, false},
      {"backslash_t", "tab\\there.bin", utf8, false},  // a backslash and a t: not the tab
      {"quote", "it's.bin", utf8, false},
      {"newline", "new\nline.bin", utf8, false},
      {"escape_sequence", "\033[31mred.bin", utf8, false},
      {"delete", "del\x7f.bin", utf8, false},
      {"c1_csi",
       "csi\xc2\x9b"
       "31m.bin",
       utf8, false},  // U+009B, the one-character CSI
      {"no_character", "bad\xff\xfe.bin", utf8, false},
      // Format characters, which the C library calls printable: a zero-width
      // space, the right-to-left override that reverses the rest of a
      // terminal line, a byte order mark.
      {"zero_width_space", "zero\xe2\x80\x8bwidth.bin", utf8, false},
      {"right_to_left_override", "evil\xe2\x80\xaenib.exe.bin", utf8, false},
      {"byte_order_mark",
       "\xef\xbb\xbf"
       "bom.bin",
       utf8, false},
      // Default-ignorable code points that are no format characters: they
      // show nothing, and the C library calls them printable. A combining
      // grapheme joiner, the Hangul fillers, a Khmer inherent vowel, a
      // variation selector and one of its supplement.
      {"grapheme_joiner",
       "a\xcd\x8f"
       "b.bin",
       utf8, false},
      {"hangul_choseong_filler",
       "a\xe1\x85\x9f"
       "b.bin",
       utf8, false},
      {"khmer_inherent_aq",
       "a\xe1\x9e\xb4"
       "b.bin",
       utf8, false},
      {"hangul_filler",
       "a\xe3\x85\xa4"
       "b.bin",
       utf8, false},
      {"halfwidth_hangul_filler",
       "a\xef\xbe\xa0"
       "b.bin",
       utf8, false},
      {"variation_selector_16",
       "a\xef\xb8\x8f"
       "b.bin",
       utf8, false},
      {"variation_selector_17",
       "a\xf3\xa0\x84\x80"
       "b.bin",
       utf8, false},
      {"printable_utf8", "caf\xc3\xa9 \xe8\xa1\xa8.bin", utf8, true},  // é and 表: printable
      {"combining_accent", "cafe\xcc\x81.bin", utf8, true},            // an accent that shows
      {"printable_latin1", "caf\xe9.bin", "en_US.ISO-8859-1", true},
      {"gbk_second_byte", "\x81\x5c.bin", "zh_CN.GBK", true},  // its 0x5C is no backslash
  };
}

class PieceSplitEscapedNamesPosix : public ToolCase<EscapedName, PieceSplitNames> {};

TEST_P(PieceSplitEscapedNamesPosix, ReadBackExactly) {
  if (target().windows) GTEST_SKIP() << "Windows names: the code page cases";
  const EscapedName& c = GetParam();
  // A static glibc loads no charset module: only UTF-8 locales there.
  if (target().static_glibc && c.locale.find("UTF-8") == std::string::npos)
    GTEST_SKIP() << "a static glibc cannot load the " << c.locale << " charset module";
  NEEDS(installed_locale(c.locale));
  const Locale found(c.locale);
  write_file(c.name, "\x01");
  const std::vector<std::string> env = {"LANG=" + c.locale, "LC_ALL=" + c.locale};
  const RunResult result = run({c.name}, env);
  const std::string start = "piecesplit: '";
  const std::string end = "': damaged container";
  ASSERT_EQ(result.err.rfind(start, 0), 0u) << result.err;
  ASSERT_NE(result.err.find(end), std::string::npos) << result.err;
  const std::string shown = result.err.substr(start.size(), result.err.find(end) - start.size());
  EXPECT_EQ(unescape(shown, found.handle), c.name) << shown;
  EXPECT_EQ(shown == c.name, c.raw) << shown;
  for (const unsigned char byte : shown) {
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "a control byte reached the terminal: " << shown;
  }
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  // The listing's path column: the same escape, in a row of its own.
  std::string shown_piece = shown;
  shown_piece.insert(shown_piece.rfind('.'), "_01");
  write_file(c.name, container_bytes({1}, "z"));
  const RunResult listed = run_list({c.name}, env);
  EXPECT_EQ(listed.out, columns + listing_row(1, 4, 1, shown_piece) +
                            "1 piece, 1 byte, 0 bytes after the last piece\n");
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitEscapedNamesPosix, ::testing::ValuesIn(escaped_names()),
                         case_name<EscapedName>);

// On Windows the message is in the ANSI code page, read by its characters:
// a double-byte character's 0x5C is no backslash, é in 1252 is printable.
struct CodePageName {
  std::string label;
  std::string name;   // as typed (UTF-8 here, wide for the exe)
  std::string lang;   // Wine's ANSI code page comes from LANG
  std::string shown;  // the message's bytes for it
};

class PieceSplitCodePageNamesWindows : public ToolCase<CodePageName, PieceSplitNames> {};

TEST_P(PieceSplitCodePageNamesWindows, ReadBackExactlyInTheCodePage) {
  if (!target().windows) GTEST_SKIP() << "the Windows ANSI code pages";
  const CodePageName& c = GetParam();
  write_file(c.name, "\x01");
  const RunResult result = run({c.name}, {"LANG=" + c.lang, "LC_ALL=" + c.lang});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: '" + c.shown +
                "': damaged container: it ends inside the piece count (1 of 2 bytes)\n");
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitCodePageNamesWindows,
                         ::testing::Values(CodePageName{"cp1252", "it's caf\xc3\xa9.bin",
                                                        "en_US.UTF-8", "it''s caf\xe9.bin"},
                                           CodePageName{"cp932", "\xe3\x82\xbd\xe8\xa1\xa8.bin",
                                                        "ja_JP.UTF-8",
                                                        "\x83\x5c\x95\x5c.bin"}),  // ソ表 in 932
                         case_name<CodePageName>);

// On a Windows console a name shows as typed, whatever the console's own
// code page: the text goes out as characters, not as ANSI bytes the console
// would read as OEM ones (under Wine a 932 name would lose its second bytes).
struct ConsoleName {
  std::string label;
  std::string name;
  std::string lang;
};

class PieceSplitConsoleNamesWindows : public ToolCase<ConsoleName, PieceSplitNames> {};

TEST_P(PieceSplitConsoleNamesWindows, NamesOnAConsoleShowAsTyped) {
  if (!target().windows) GTEST_SKIP() << "a Windows console";
  NEEDS(installed_program("/usr/bin/script", "bsdutils"));
  const ConsoleName& c = GetParam();
  write_file(c.name, "\x01");
  RunSetup terminal;
  terminal.terminal = true;
  const std::vector<std::string> env = {"LANG=" + c.lang, "LC_ALL=" + c.lang};
  RunResult result = run({c.name}, env, terminal);
  std::string shown = result.out;
  shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());  // wrapped lines
  EXPECT_NE(shown.find("piecesplit: '" + c.name + "': damaged container"), std::string::npos)
      << result.out;
  write_file(c.name, container_bytes({1}, "z"));
  result = run_list({c.name}, env, terminal);
  std::string piece = c.name;
  piece.insert(piece.rfind('.'), "_01");
  EXPECT_NE(result.out.find(" " + piece + "\n"), std::string::npos)
      << result.out;  // tabs as spaces
}

INSTANTIATE_TEST_SUITE_P(, PieceSplitConsoleNamesWindows,
                         ::testing::Values(ConsoleName{"cp1252", "caf\xc3\xa9.bin", "en_US.UTF-8"},
                                           ConsoleName{"cp932", "\xe8\xa1\xa8\xe3\x82\xbd.bin",
                                                       "ja_JP.UTF-8"}),  // 表ソ in 932
                         case_name<ConsoleName>);

}  // namespace
