// How piecepack counts a container's own piece files in a directory that
// cannot be listed (mode 333: written and searched, not read, by another
// user), where each number is looked at: a piece that comes while the pack
// runs is counted again, not left out, and a name too long for a file is no
// piece's.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackCounts : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (target().windows) GTEST_SKIP() << "POSIX directory modes";
    std::filesystem::create_directory(path("d"));
  }
  // The warning a new container in a directory that cannot be opened gets.
  static std::string sync_warning(const std::string& container) {
    return "piecepack: warning: '" + container +
           "': the new container is in place, but may not survive a crash: its directory "
           "cannot be opened to be synced: Permission denied\n";
  }
  RunSetup as_nobody(RunSetup setup = {}) const {
    setup.as_nobody = true;
    return setup;
  }
};

// The first count finds two pieces; a third comes while the first is read
// (strace holds that open until the shell has made it). The count after the
// pieces finds it, and the pack is made again with all three.
TEST_F(PiecePackCounts, APieceThatComesWhileThePackRunsIsCountedAgain) {
  NEEDS(root_privileges());  // for another user's run
  NEEDS_FAULT_INJECTION();
  write_file("d/p_01.bin", "a");
  write_file("d/p_02.bin", "b");
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  // Absolute paths, so that strace knows the piece's open by its path.
  const std::string container = path("d/p.bin");
  RunSetup setup = traced({"-P", path("d/p_01.bin"), "-e", "trace=openat", "-e",
                           "inject=openat:delay_enter=1000000:when=1"},
                          path("trace.txt"));
  setup.wrapper.insert(setup.wrapper.begin(),
                       {"/bin/sh", "-c",
                        "\"$@\" & pid=$!; tries=0; "
                        "until grep -q p_01.bin trace.txt 2>/dev/null || [ $tries -gt 2000 ]; "
                        "do sleep 0.01; tries=$((tries + 1)); done; "
                        "echo c >d/p_03.bin; wait $pid",
                        "sh"});
  const RunResult result = run_pack({container}, {}, as_nobody(setup));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, sync_warning(container));
  ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);
  EXPECT_EQ(read_file("d/p.bin"), container_bytes({1, 1, 2}, "abc\n"));
  EXPECT_EQ(listing("d"), (Names{"p.bin", "p_01.bin", "p_02.bin", "p_03.bin"}));
}

// 99 pieces whose base name leaves no room for a third digit: piece 100's
// name is too long for any file, so the count ends at 99.
TEST_F(PiecePackCounts, ANameTooLongForAFileEndsTheCount) {
  NEEDS(root_privileges());  // for another user's run
  const std::string base = "d/" + std::string(248, 'n');
  std::string data;
  for (int number = 1; number <= 99; ++number) {
    const char byte = static_cast<char>('a' + number % 26);
    write_file(base + "_" + (number < 10 ? "0" : "") + std::to_string(number) + ".bin",
               std::string(1, byte));
    data += byte;
  }
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  const RunResult result = run_pack({base + ".bin"}, {}, as_nobody());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, sync_warning(base + ".bin"));
  EXPECT_EQ(read_file(base + ".bin"), container_bytes(std::vector<std::uint16_t>(99, 1), data));
}

}  // namespace
