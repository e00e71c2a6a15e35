// piecepack on Windows: a replaced container keeps its attributes (also
// read-only) and stays where a link points; Ctrl+C and a container held open
// elsewhere leave the old one and no temporary file; one held for a moment
// is packed once it is free.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackWindows : public ToolRun {
 protected:
  void SetUp() override {
    ToolRun::SetUp();
    if (!target().windows) GTEST_SKIP() << "Windows file attributes and consoles";
    ASSERT_FALSE(target().helper_exe.empty()) << "run with --helper-exe PATH";
    write_file("piece", "new");
  }
  RunResult helper(const std::vector<std::string>& args, const RunSetup& setup = {}) {
    return run_program(target().helper_exe, args, {}, setup);
  }
  unsigned long attributes(const std::string& name) {
    const RunResult result = helper({"attributes", name});
    EXPECT_EQ(result.status, 0) << name;
    return std::stoul(result.out.empty() ? "0" : result.out, nullptr, 16);
  }
  const std::string old = container_bytes({2}, "ok");
};

struct KeptAttributes {
  std::string label;
  unsigned long attributes;
};

namespace attribute {
constexpr unsigned long read_only = 0x1, hidden = 0x2, system = 0x4, archive = 0x20;
}  // namespace attribute

class PiecePackWindowsAttributes : public ToolCase<KeptAttributes, PiecePackWindows> {};

TEST_P(PiecePackWindowsAttributes, AReplacedContainerKeepsItsAttributes) {
  const KeptAttributes& c = GetParam();
  const unsigned long kept = c.attributes;
  write_file("c.bin", old);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lx", kept);
  ASSERT_EQ(helper({"set-attributes", "c.bin", hex}).status, 0);
  ASSERT_EQ(attributes("c.bin") & kept, kept);
  const RunResult result = run_pack({"c.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("c.bin"), container_bytes({3}, "new"));
  EXPECT_EQ(attributes("c.bin") & (attribute::read_only | attribute::hidden | attribute::system),
            kept & ~attribute::archive);
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

INSTANTIATE_TEST_SUITE_P(
    , PiecePackWindowsAttributes,
    ::testing::Values(KeptAttributes{"hidden_system_archive",
                                     attribute::hidden | attribute::system | attribute::archive},
                      KeptAttributes{"read_only_archive",
                                     attribute::read_only | attribute::archive}),
    case_name<KeptAttributes>);

TEST_F(PiecePackWindows, AContainerReachedThroughALinkIsReplacedWhereItPoints) {
  write_file("c.bin", old);
  std::filesystem::create_symlink("c.bin", path("link.bin"));
  const RunResult result = run_pack({"link.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
  EXPECT_EQ(read_file("c.bin"), container_bytes({3}, "new"));
  EXPECT_EQ(listing(), (Names{"c.bin", "link.bin", "piece"}));
}

// Ctrl+C (under Wine a SIGINT runs the console-control handler) once the
// temporary file exists: it goes, the old container stays, the status says
// so. strace holds the flush of the written file for 3 s, long enough to see
// the file on any machine; the interrupt ends the run at once all the same.
TEST_F(PiecePackWindows, CtrlCLeavesTheOldContainerAndNoTemporaryFile) {
  NEEDS(installed_strace());
  write_file("c.bin", old);
  const Names before = listing();
  RunSetup setup = traced({"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=1"});
  setup.signal_when_present = ".c.bin.piecepack-";
  setup.signal = SIGINT;
  const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
  ASSERT_TRUE(result.signalled) << "the pack ended before its temporary file was seen";
  EXPECT_EQ(result.status, 0xC000013A & 0xFF);  // STATUS_CONTROL_C_EXIT, as Wine passes it on
  EXPECT_EQ(read_file("c.bin"), old);
  // The file goes with the handle its delete disposition is set on, which
  // Wine's server closes once it notices the process gone: a moment after
  // the run has ended, on a busy machine (given up to 20 s: a run under
  // load once failed here).
  for (int tries = 0; tries < 2000 && listing() != before; ++tries) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(listing(), before);
}

// A container another program holds open without delete sharing cannot be
// replaced: told, the old one kept, no temporary file left.
TEST_F(PiecePackWindows, AContainerHeldOpenElsewhereIsTold) {
  write_file("c.bin", old);
  const RunResult result = helper({"hold", "c.bin", "r", target().pack_exe, "c.bin", "piece"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'c.bin': cannot put the new container in place: " +
                            windows_error_text(win32_sharing_violation) + "\n");
  EXPECT_EQ(read_file("c.bin"), old);
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

// A scanner (the search indexer, antivirus) that holds the container for a
// moment as the pack is about to replace it, sharing no delete: the last
// look before the replace is tried again until it is free, and the pack
// goes through. (The hold ends 300 ms after the temporary file appears,
// well within the second the pack tries for.)
TEST_F(PiecePackWindows, AContainerHeldForAMomentIsPackedOnceItIsFree) {
  write_file("c.bin", old);
  const RunResult result = helper({"hold-briefly", "c.bin", "r", ".c.bin.piecepack-", "300",
                                   target().pack_exe, "c.bin", "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("c.bin"), container_bytes({3}, "new"));
  EXPECT_EQ(listing(), (Names{"c.bin", "piece"}));
}

// A path with forward slashes, drive and all: the temporary file lands in
// the container's own directory (a rename cannot cross volumes).
TEST_F(PiecePackWindows, AForwardSlashPathPacksInItsOwnDirectory) {
  std::filesystem::create_directory(path("sub"));
  write_file("sub/c.bin", old);
  const std::string forward = "Z:" + path("sub/c.bin");  // Wine's Z: is the Unix root
  const RunResult result = run_pack({forward, "piece"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("sub/c.bin"), container_bytes({3}, "new"));
  EXPECT_EQ(listing(), (Names{"piece", "sub/"}));
  EXPECT_EQ(listing("sub"), (Names{"c.bin"}));
}

// The new container reaches the disk before it replaces the old one: Wine
// turns FlushFileBuffers into an fsync, which strace sees.
TEST_F(PiecePackWindows, TheNewContainerIsFlushedToTheDisk) {
  NEEDS(installed_strace());
  write_file("c.bin", old);
  ASSERT_EQ(
      run_pack({"c.bin", "piece"}, {}, traced({"-e", "trace=fsync,fdatasync"}, path("trace.txt")))
          .status,
      0);
  const std::string trace = read_file("trace.txt");
  EXPECT_TRUE(trace.find("fsync(") != std::string::npos ||
              trace.find("fdatasync(") != std::string::npos)
      << trace;
}

}  // namespace
