// What another program does at the container's path while piecepack runs is
// left as it is, also where it is hard to see: a file written into the old
// container with its time set back (cp -p of a copy with that time), told by
// its size; one written at the same size, told by its time alone, less than
// a second on; a file made where there was none, on a file system that has
// neither renameat2's RENAME_NOREPLACE nor hard links (FAT), found by the
// look just before the rename. strace holds the pack's sync; the shell acts
// once the pack's temporary file is there.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

struct Change {
  std::string label;
  bool old_there;      // an old container is replaced
  bool without_links;  // no unnamed file, no renameat2, no hard link: as on FAT
  std::string other;   // what other.bin holds, for the action to put at c.bin
  std::string action;  // the shell's, in the test's directory
  std::string reason;
};

class PiecePackChanged : public ToolCase<Change> {};

TEST_P(PiecePackChanged, IsLeftAsItIs) {
  const Change& c = GetParam();
  if (c.without_links && target().windows) GTEST_SKIP() << "Linux system calls";
  NEEDS(installed_strace());
  write_file("piece", "new bytes");
  std::vector<std::string> strace = {"-e", "trace=fsync,openat,renameat2,link,linkat", "-e",
                                     "inject=fsync:delay_enter=1500000:when=1"};
  if (c.without_links) {
    const int unnamed = unnamed_file_open({"c.bin", "piece"});
    ASSERT_GT(unnamed, 0) << "no O_TMPFILE open: this file system makes no unnamed file";
    std::remove(path("c.bin").c_str());
    strace.insert(strace.end(),
                  {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed), "-e",
                   "inject=renameat2:error=EINVAL", "-e", "inject=link,linkat:error=EPERM"});
  }
  const std::string old = container_bytes({2}, "ok");
  write_file("other.bin", c.other);
  if (c.old_there) {
    write_file("c.bin", old);
    // The copy that is put back has the old container's very time.
    const timespec times[2] = {{1'500'000'000, 123'456'789}, {1'500'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("c.bin").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path("other.bin").c_str(), times, 0), 0);
  }
  // The unnamed file shows among the open files of every process as
  // "DIR/#INODE (deleted)".
  const std::string script =
      "\"$@\" & pid=$!; tries=0; "
      "until ls -a | grep -q piecepack- || "
      "ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q \"$PWD/#[0-9]* (deleted)\" || "
      "[ $tries -gt 2000 ]; do sleep 0.01; tries=$((tries + 1)); done; " +
      c.action + "; wait $pid";
  RunSetup setup = traced(strace);
  setup.wrapper.insert(setup.wrapper.begin(), {"/bin/sh", "-c", script, "sh"});
  const RunResult result = run_pack({"c.bin", "piece"}, {}, setup);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecepack: 'c.bin': " + c.reason + ": it is left as it is\n");
  EXPECT_EQ(read_file("c.bin"), read_file("other.bin"));
  EXPECT_EQ(listing(), (Names{"c.bin", "other.bin", "piece"}));
}

INSTANTIATE_TEST_SUITE_P(
    , PiecePackChanged,
    ::testing::Values(Change{"written_into_it_its_time_set_back", true, false,
                             "a video, say: no container", "cp -p other.bin c.bin",
                             "the file there changed while the pack was made"},
                      // The old time is @1500000000.123456789.
                      Change{"written_into_at_its_size_a_tenth_of_a_second_on", true, false,
                             container_bytes({2}, "no"),
                             "cp other.bin c.bin && touch -d @1500000000.2 c.bin",
                             "the file there changed while the pack was made"}),
    case_name<Change>);
// Without renameat2 and links: Linux system calls, refused by strace.
INSTANTIATE_TEST_SUITE_P(Posix, PiecePackChanged,
                         ::testing::Values(Change{"made_where_none_was_without_renameat2_or_links",
                                                  false, true, "a video, say: no container",
                                                  "cp other.bin c.bin",
                                                  "a file appeared there while the pack was made"}),
                         case_name<Change>);

}  // namespace
