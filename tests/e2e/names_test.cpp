// Piece names in a double-byte code page: in code page 932 the second byte
// of many characters is 0x5C, the backslash, and must not split the name.
// Under Wine, LANG=ja_JP.UTF-8 makes 932 the ANSI code page; on Linux the
// same names are UTF-8 and must come out the same.
#include <locale.h>

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

TEST_F(PieceSplit, DoubleByteNamesWhoseSecondByteIsABackslash) {
  NEEDS(installed_locale("ja_JP.UTF-8"));
  // 表 is 0x95 0x5C and ソ is 0x83 0x5C in code page 932.
  const struct {
    const char* container;
    const char* piece_1;
    const char* piece_2;
  } cases[] = {
      {"表.bin", "表_01.bin", "表_02.bin"},
      {"data.ソ", "data_01.ソ", "data_02.ソ"},
      {"ソ表.表ソ", "ソ表_01.表ソ", "ソ表_02.表ソ"},
      {"data.濬", "data_01.濬", "data_02.濬"},  // 0xE0 0x5C: a lead byte of the second range
  };
  // Under Wine, hi_IN.UTF-8 (a locale with no legacy code page) makes the
  // ANSI code page UTF-8 (65001): the same names, as UTF-8.
  std::vector<std::string> languages = {"ja_JP.UTF-8"};
  if (target().windows) {
    const Need hindi = installed_locale("hi_IN.UTF-8");
    if (hindi.met) {
      languages.push_back("hi_IN.UTF-8");
    } else {
      EXPECT_FALSE(in_ci()) << "CI needs " << hindi.what;
    }
  }
  for (const std::string& language : languages) {
    for (const auto& c : cases) {
      SCOPED_TRACE(language + " " + c.container);
      write_file(c.container, container_bytes({2, 1}, "abc"));
      const RunResult result = run({c.container}, {"LANG=" + language, "LC_ALL=" + language});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(listing(), (std::vector<std::string>{c.container, c.piece_1, c.piece_2}));
      EXPECT_EQ(read_file(c.piece_1), "ab");
      EXPECT_EQ(read_file(c.piece_2), "c");
      for (const std::string& name : listing()) std::remove(path(name).c_str());
    }
  }
}

}  // namespace

namespace {

// Names are used exactly as typed: only the last dot of the final
// component starts the extension, and nothing is trimmed.
class PieceSplitNames : public ToolRun {
 protected:
  void expect_names(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [container, piece_1] : cases) {
      SCOPED_TRACE(container);
      write_file(container, container_bytes({1}, "z"));
      const RunResult result = run({container});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(listing(), (std::vector<std::string>{container, piece_1}));
      EXPECT_EQ(read_file(piece_1), "z");
      for (const std::string& name : listing()) std::remove(path(name).c_str());
    }
  }
};

TEST_F(PieceSplitNames, AreMadeFromTheNameAsTyped) {
  expect_names({
      {".profile", "_01.profile"},
      {"a..b", "a._01.b"},
      {"c d.e f", "c d_01.e f"},
      {"noext", "noext_01"},
      {"archive.tar.gz", "archive.tar_01.gz"},
  });
}

// On POSIX a name is bytes: a byte that starts no complete character in the
// locale is a character of its own, never dropped (which would give the
// pieces of another name).
TEST_F(PieceSplitNames, KeepEveryByteOfAPosixName) {
  if (target().windows) GTEST_SKIP() << "Windows names are characters of the ANSI code page";
  for (const std::string& lang :
       {std::string("LC_ALL=") + utf8_locale(), std::string("LC_ALL=C")}) {
    SCOPED_TRACE(lang);
    for (const auto& [container, piece_1] : std::vector<std::pair<std::string, std::string>>{
             {"data.caf\xE9", "data_01.caf\xE9"},  // Latin-1 in a UTF-8 locale
             {"pack.bin\xC3", "pack_01.bin\xC3"},  // the start of a character, at the end
             {"x\xE8\xA1.y", "x\xE8\xA1_01.y"},    // a character cut short inside the name
         }) {
      write_file(container, container_bytes({1}, "z"));
      const RunResult result = run({container}, {lang});
      EXPECT_EQ(result.status, 0) << container;
      EXPECT_EQ(listing(), (std::vector<std::string>{container, piece_1}));
      for (const std::string& name : listing()) std::remove(path(name).c_str());
    }
  }
}

// GBK: second bytes run from 0x40 up and include 0x5C and 0x7C.
TEST_F(PieceSplitNames, DoubleByteLocaleNamesKeepTheirSecondBytes) {
  if (target().windows) GTEST_SKIP() << "covered by the code page 932 case";
  if (target().static_glibc) {
    GTEST_SKIP() << "a static glibc cannot load the GBK charset module";
  }
  NEEDS(installed_locale("zh_CN.GBK"));
  for (const auto& [container, piece_1] : std::vector<std::pair<std::string, std::string>>{
           {"a.\x81\x5C", "a_01.\x81\x5C"},
           {"\x81\x5C.bin", "\x81\x5C_01.bin"},
           {"b\x81\x7C.x", "b\x81\x7C_01.x"},
       }) {
    write_file(container, container_bytes({1}, "z"));
    const RunResult result = run({container}, {"LC_ALL=zh_CN.GBK"});
    EXPECT_EQ(result.status, 0) << container;
    EXPECT_EQ(listing(), (std::vector<std::string>{container, piece_1}));
    for (const std::string& name : listing()) std::remove(path(name).c_str());
  }
}

// A name with control bytes cannot act on the terminal through a message:
// they are escaped, and the fault stays on one line.
TEST_F(PieceSplitNames, ControlBytesInMessagesAreEscaped) {
  if (target().windows) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string name = "a\033]0;owned\a\n\x7F\t b\r.bin";
  write_file(name, "\x01");
  const RunResult result = run({name});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'a\\033]0;owned\\a\\n\\177\\t b\\r.bin': damaged container: it ends "
            "inside the piece count (1 of 2 bytes)\n");
}

TEST_F(PieceSplitNames, KeepATrailingDotAndAColon) {
  if (target().windows) {
    GTEST_SKIP() << "Windows drops a trailing dot and reads a colon as a stream name";
  }
  expect_names({{"foo.", "foo_01."}, {"foo:bar.txt", "foo:bar_01.txt"}});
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

TEST_F(PieceSplitNames, ReadBackExactly) {
  const struct {
    std::string name;
    std::string locale;  // LANG for the run
    bool raw;            // printable in that locale: shown as it is
  } cases[] = {
      {"tab\there.bin", utf8_locale(), false},
      {"tab\\there.bin", utf8_locale(), false},  // a backslash and a t: not the tab
      {"it's.bin", utf8_locale(), false},
      {"new\nline.bin", utf8_locale(), false},
      {"\033[31mred.bin", utf8_locale(), false},
      {"del\x7f.bin", utf8_locale(), false},
      {"csi\xc2\x9b"
       "31m.bin",
       utf8_locale(), false},  // U+009B, the one-character CSI
      {"bad\xff\xfe.bin", utf8_locale(), false},
      {"caf\xc3\xa9 \xe8\xa1\xa8.bin", utf8_locale(), true},  // é and 表: printable
      {"caf\xe9.bin", "en_US.ISO-8859-1", true},
      {"\x81\x5c.bin", "zh_CN.GBK", true},  // its 0x5C is no backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (target().windows) break;  // Windows names: the code page cases below
    const locale_t found = newlocale(LC_ALL_MASK, c.locale.c_str(), static_cast<locale_t>(0));
    // A static glibc loads no charset module: only UTF-8 locales there.
    const bool utf8 = c.locale.find("UTF-8") != std::string::npos;
    if (found == static_cast<locale_t>(0) || (target().static_glibc && !utf8)) {
      if (found != static_cast<locale_t>(0)) freelocale(found);
      EXPECT_FALSE(in_ci() && !target().static_glibc) << "CI needs the " << c.locale << " locale";
      continue;
    }
    write_file(c.name, "\x01");
    const std::vector<std::string> env = {"LANG=" + c.locale, "LC_ALL=" + c.locale};
    const RunResult result = run({c.name}, env);
    const std::string start = "piecesplit: '";
    const std::string end = "': damaged container";
    ASSERT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    ASSERT_NE(result.err.find(end), std::string::npos) << result.err;
    const std::string shown = result.err.substr(start.size(), result.err.find(end) - start.size());
    EXPECT_EQ(unescape(shown, found), c.name) << shown;
    EXPECT_EQ(shown == c.name, c.raw) << shown;
    for (const unsigned char byte : shown) {
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "a control byte reached the terminal: " << shown;
    }
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    // The listing's path column: the same escape, and one tab-separated line.
    write_file(c.name, container_bytes({1}, "z"));
    const RunResult listed = run_list({c.name}, env);
    const std::size_t line = listed.out.find('\n') + 1;
    const std::string row = listed.out.substr(line, listed.out.find('\n', line) - line);
    const std::string column = row.substr(row.rfind('\t') + 1);
    std::string piece = c.name;
    piece.insert(piece.rfind('.'), "_01");
    EXPECT_EQ(unescape(column, found), piece) << row;
    std::remove(path(c.name).c_str());
    freelocale(found);
  }
}

// On Windows the message is in the ANSI code page, read by its characters:
// a double-byte character's 0x5C is no backslash, é in 1252 is printable.
TEST_F(PieceSplitNames, ReadBackExactlyInTheCodePage) {
  if (!target().windows) GTEST_SKIP() << "the Windows ANSI code pages";
  const struct {
    std::string name;   // as typed (UTF-8 here, wide for the exe)
    std::string lang;   // Wine's ANSI code page comes from LANG
    std::string shown;  // the message's bytes for it
  } cases[] = {
      {"it's caf\xc3\xa9.bin", "en_US.UTF-8", "it\\'s caf\xe9.bin"},            // 1252
      {"\xe3\x82\xbd\xe8\xa1\xa8.bin", "ja_JP.UTF-8", "\x83\x5c\x95\x5c.bin"},  // ソ表 in 932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    write_file(c.name, "\x01");
    const RunResult result = run({c.name}, {"LANG=" + c.lang, "LC_ALL=" + c.lang});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "piecesplit: '" + c.shown +
                  "': damaged container: it ends inside the piece count (1 of 2 bytes)\n");
    std::remove(path(c.name).c_str());
  }
}

// On a Windows console a name shows as typed, whatever the console's own
// code page: the text goes out as characters, not as ANSI bytes the console
// would read as OEM ones (under Wine a 932 name would lose its second bytes).
TEST_F(PieceSplitNames, NamesOnAConsoleShowAsTyped) {
  if (!target().windows) GTEST_SKIP() << "a Windows console";
  NEEDS(installed_program("/usr/bin/script", "bsdutils"));
  const struct {
    std::string name;
    std::string lang;
  } cases[] = {
      {"caf\xc3\xa9.bin", "en_US.UTF-8"},               // 1252
      {"\xe8\xa1\xa8\xe3\x82\xbd.bin", "ja_JP.UTF-8"},  // 表ソ in 932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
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
    result = run_program(target().list_exe, {c.name}, env, terminal);
    std::string piece = c.name;
    piece.insert(piece.rfind('.'), "_01");
    EXPECT_NE(result.out.find(" " + piece + "\n"), std::string::npos)
        << result.out;  // tabs as spaces
    std::remove(path(c.name).c_str());
  }
}

}  // namespace
