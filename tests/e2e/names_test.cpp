// Piece names in a double-byte code page: in code page 932 the second byte
// of many characters is 0x5C, the backslash, and must not split the name.
// Under Wine, LANG=ja_JP.UTF-8 makes 932 the ANSI code page; on Linux the
// same names are UTF-8 and must come out the same.
#include <locale.h>
#include <clocale>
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

TEST_F(PieceNames, KeepATrailingDotAndAColon) {
  if (target().windows) {
    GTEST_SKIP() << "Windows drops a trailing dot and reads a colon as a stream name";
  }
  expect_names({{"foo.", "foo_01."}, {"foo:bar.txt", "foo:bar_01.txt"}});
}

}  // namespace
