// Details a user reads: the summary's wording, names in the rarely printed
// lines, a multibyte character before a colon, the container's time to the
// nanosecond.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

class PiecePackTimes : public ToolRun {};

// The summary counts in the singular for one.
TEST_F(PieceList, TheSummarySaysOneInTheSingular) {
  const struct {
    std::string bytes;
    std::string summary;
  } cases[] = {
      {container_bytes({}, ""), "0 pieces, 0 bytes, 0 bytes after the last piece\n"},
      {container_bytes({1}, "a"), "1 piece, 1 byte, 0 bytes after the last piece\n"},
      {container_bytes({1, 1}, "abc"), "2 pieces, 2 bytes, 1 byte after the last piece\n"},
      {container_bytes({2}, "abcd"), "1 piece, 2 bytes, 2 bytes after the last piece\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    write_file("s.bin", c.bytes);
    const RunResult result = run_list({"s.bin"});
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(result.out.size(), c.summary.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.summary.size()), c.summary);
  }
}

// The line that names left-over piece files escapes the name as every
// message does: one line, whatever the name holds.
TEST_F(PieceListPosix, TheLeftOverLineEscapesItsName) {
  if (target().windows) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string name = "a\tb\nc.bin";
  write_file(name, container_bytes({1}, "x"));
  write_file("a\tb\nc_02.bin", "old");
  write_file("a\tb\nc_03.bin", "old");
  const RunResult result = run_list({name});
  EXPECT_EQ(result.status, 0);
  const std::string last = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
  EXPECT_EQ(last,
            "a\\tb\\nc_02.bin and 1 more after it left over from an earlier split: piecepack "
            "would pack them too\n");
}

// A colon after a first character of more than one byte makes no drive: it
// is part of the name.
TEST_F(PieceSplitPosix, AColonAfterAMultibyteCharacterIsNoDrive) {
  if (target().windows) GTEST_SKIP() << "a colon in a Windows name is a stream";
  const std::string name = "\xc3\xa9:x.bin";  // é:x.bin
  write_file(name, container_bytes({1}, "x"));
  const std::vector<std::string> env = {std::string("LANG=") + utf8_locale(),
                                        std::string("LC_ALL=") + utf8_locale()};
  const RunResult result = run({name}, env);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(), (Names{name, "\xc3\xa9:x_01.bin"}));
}

// piecepack gives the container the latest time of its pieces, to the
// nanosecond (on Windows to the 100 ns a FILETIME holds), before 1970 too.
TEST_F(PiecePackTimes, TheContainerGetsTheLatestPieceTimeExactly) {
  const struct {
    const char* label;
    timespec first;
    timespec second;
  } cases[] = {
      {"0.1 s and 0.9 s past one second",
       {1'600'000'000, 100'000'000},
       {1'600'000'000, 900'000'000}},
      {"the later first", {1'600'000'001, 0}, {1'600'000'000, 999'999'900}},
      {"before 1970", {-200'000'000, 500'000'000}, {-300'000'000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("a", "a");
    write_file("b", "b");
    const timespec first[2] = {c.first, c.first};
    const timespec second[2] = {c.second, c.second};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a").c_str(), first, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path("b").c_str(), second, 0), 0);
    std::remove(path("c.bin").c_str());
    const RunResult result = run_pack({"c.bin", "a", "b"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    struct stat status {};
    ASSERT_EQ(stat(path("c.bin").c_str(), &status), 0);
    const timespec latest =
        c.first.tv_sec > c.second.tv_sec ||
                (c.first.tv_sec == c.second.tv_sec && c.first.tv_nsec > c.second.tv_nsec)
            ? c.first
            : c.second;
    EXPECT_EQ(modified_time(status).tv_sec, latest.tv_sec);
    EXPECT_EQ(modified_time(status).tv_nsec, latest.tv_nsec);
  }
}

}  // namespace
