// I/O faults: a full device, a container that fails to read. Each gives
// status 2 and its message, and leaves every other piece complete.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace {

// A piece path that is a full device: every write to it fails with ENOSPC.
TEST_F(PieceSplit, AWriteToAFullDeviceIsReportedAndTheRunGoesOn) {
  if (mknod(path("f_02.bin").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "this test may not make a device node (mknod c 1 7): " << std::strerror(errno);
  }
  write_file("f.bin", container_bytes({2, 3, 4},
                                      "12"
                                      "345"
                                      "6789"));
  const RunResult result = run({"f.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("piecesplit: 'f_02.bin': write failed: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(read_file("f_01.bin"), "12");
  EXPECT_EQ(read_file("f_03.bin"), "6789");
}

// /proc/self/mem opens, but reading its first bytes fails: the container
// cannot be read after it was opened.
TEST_F(PieceSplit, AContainerThatFailsToReadIsReported) {
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
  std::filesystem::create_symlink("/proc/self/mem", path("mem.bin"));
  const RunResult result = run({"mem.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("piecesplit: 'mem.bin': read error: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{"mem.bin"}));
}

}  // namespace
