// Piece names in a double-byte code page: in code page 932 the second byte
// of many characters is 0x5C, the backslash, and must not split the name.
// Under Wine, LANG=ja_JP.UTF-8 makes 932 the ANSI code page; on Linux the
// same names are UTF-8 and must come out the same.
#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

bool japanese_locale_exists() {
  const locale_t japanese = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", static_cast<locale_t>(0));
  if (japanese == static_cast<locale_t>(0)) return false;
  freelocale(japanese);
  return true;
}

TEST_F(PieceSplit, DoubleByteNamesWhoseSecondByteIsABackslash) {
  if (!japanese_locale_exists()) {
    const char* ci = std::getenv("CI");
    ASSERT_FALSE(ci != nullptr && std::string(ci) == "true") << "CI needs the ja_JP.UTF-8 locale";
    GTEST_SKIP() << "no ja_JP.UTF-8 locale (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
  }
  // 表 is 0x95 0x5C and ソ is 0x83 0x5C in code page 932.
  const struct {
    const char* container;
    const char* piece_1;
    const char* piece_2;
  } cases[] = {
      {"表.bin", "表_01.bin", "表_02.bin"},
      {"data.ソ", "data_01.ソ", "data_02.ソ"},
      {"ソ表.表ソ", "ソ表_01.表ソ", "ソ表_02.表ソ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    write_file(c.container, container_bytes({2, 1}, "abc"));
    const RunResult result = run({c.container}, {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(), (std::vector<std::string>{c.container, c.piece_1, c.piece_2}));
    EXPECT_EQ(read_file(c.piece_1), "ab");
    EXPECT_EQ(read_file(c.piece_2), "c");
    for (const std::string& name : listing()) std::remove(path(name).c_str());
  }
}

}  // namespace

namespace {

// Names are used exactly as typed: only the last dot of the final
// component starts the extension, and nothing is trimmed.
class PieceNames : public PieceSplit {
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

TEST_F(PieceNames, AreMadeFromTheNameAsTyped) {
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
TEST_F(PieceNames, KeepEveryByteOfAPosixName) {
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
TEST_F(PieceNames, DoubleByteLocaleNamesKeepTheirSecondBytes) {
  if (target().windows) GTEST_SKIP() << "covered by the code page 932 case";
  if (target().static_glibc) {
    GTEST_SKIP() << "a static glibc cannot load the GBK charset module";
  }
  if (std::setlocale(LC_CTYPE, "zh_CN.GBK") == nullptr) {
    const char* ci = std::getenv("CI");
    ASSERT_FALSE(ci != nullptr && std::string(ci) == "true") << "CI needs the zh_CN.GBK locale";
    GTEST_SKIP() << "no zh_CN.GBK locale (localedef -i zh_CN -f GBK zh_CN.GBK)";
  }
  std::setlocale(LC_CTYPE, "C");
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
TEST_F(PieceNames, ControlBytesInMessagesAreEscaped) {
  if (target().windows) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string name = "a\033]0;owned\a\n\x7F\t b\r.bin";
  write_file(name, "\x01");
  const RunResult result = run({name});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'a\\033]0;owned\\a\\n\\177\\t b\\r.bin': damaged container: it ends "
            "inside the piece count (1 of 2 bytes)\n");
}

TEST_F(PieceNames, KeepATrailingDotAndAColon) {
  if (target().windows) {
    GTEST_SKIP() << "Windows drops a trailing dot and reads a colon as a stream name";
  }
  expect_names({{"foo.", "foo_01."}, {"foo:bar.txt", "foo:bar_01.txt"}});
}

}  // namespace
