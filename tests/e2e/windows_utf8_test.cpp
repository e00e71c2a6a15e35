// Windows whose ANSI code page is UTF-8 (65001; Wine gives it for
// LANG=hi_IN.UTF-8): every name is taken, and where a run fails its message
// shows the name as typed, Cyrillic, CJK and past the Basic Multilingual
// Plane alike, with a C1 control, a character that shows nothing (also past
// that plane) or a code point no character is given as its code point.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

class EveryToolWindowsUtf8 : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (!target().windows) GTEST_SKIP() << "the Windows code page 65001";
    ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
    NEEDS(installed_locale("hi_IN.UTF-8"));
  }
  RunResult run_tool(const std::string& tool, const std::vector<std::string>& args) {
    const std::vector<std::string> env = {"LANG=hi_IN.UTF-8", "LC_ALL=hi_IN.UTF-8"};
    if (tool == "piecelist") return run_list(args, env);
    if (tool == "piecepack") return run_pack(args, env);
    return run(args, env);
  }
};

TEST_F(EveryToolWindowsUtf8, AFailureShowsTheNameAsTypedAndAControlAsItsCodePoint) {
  const std::string cjk = "\xe8\xa1\xa8\xd0\xb4";  // 表д: no ANSI code page but UTF-8 has both
  const std::string csi =
      "csi\xc2\x9b"
      "31m";  // U+009B, the one-character CSI
  const std::string not_found = windows_error_text(win32_file_not_found);
  const std::string denied = windows_error_text(win32_access_denied);
  write_file(csi + ".bin", container_bytes({1}, "x"));
  std::filesystem::create_directory(path(csi + "_01.bin"));
  write_file(cjk + "x.bin", "x");
  const struct {
    std::string tool;
    std::string container;
    int status;
    std::string reason;  // after "TOOL: "
  } cases[] = {
      {"piecesplit", cjk + ".bin", 1, "'" + cjk + ".bin': " + not_found},
      {"piecelist", cjk + ".bin", 1, "'" + cjk + ".bin': " + not_found},
      {"piecepack", cjk + ".bin", 2, "'" + cjk + ".bin': '" + cjk + "_01.bin' does not exist"},
      {"piecepack", cjk + "x.bin", 2,
       "'" + cjk + "x.bin': not a container (its header is cut short): it is left as it is"},
      {"piecesplit", csi + ".bin", 2, "'csi<U+009B>31m_01.bin': cannot create piece: " + denied},
      {"piecelist", csi + ".bin", 2, "'csi<U+009B>31m_01.bin': cannot create piece: " + denied},
      {"piecepack", csi + ".bin", 2, "'csi<U+009B>31m_01.bin': not a regular file"},
      // A format character, which would reverse the rest of the line, and
      // default-ignorable ones, which show nothing.
      {"piecesplit", "rlo\xe2\x80\xae.bin", 1, "'rlo<U+202E>.bin': " + not_found},
      {"piecelist",
       "a\xe3\x85\xa4"
       "b.bin",
       1, "'a<U+3164>b.bin': " + not_found},
      {"piecesplit",
       "a\xf3\xa0\x84\x80"
       "b.bin",
       1, "'a<U+E0100>b.bin': " + not_found},
      // Past the Basic Multilingual Plane: tag characters, invisible, are
      // format characters too (U+E0020 and U+E007F, the range's ends); a
      // printable character there (U+1F600) is shown as it is.
      {"piecesplit", "tag\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf.bin", 1,
       "'tag<U+E0020><U+E007F>.bin': " + not_found},
      {"piecelist", "smile\xf0\x9f\x98\x80.bin", 1, "'smile\xf0\x9f\x98\x80.bin': " + not_found},
      // A code point no character is given yet.
      {"piecesplit", "unassigned\xcd\xb8.bin", 1, "'unassigned<U+0378>.bin': " + not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.reason);
    const RunResult result = run_tool(c.tool, {c.container});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.tool + ": " + c.reason + "\n");
  }
}

}  // namespace
