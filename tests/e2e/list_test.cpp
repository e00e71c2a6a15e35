// piecelist: the listing, and its contract of being a dry run of piecesplit
// (the same status and messages for any container, and no file written).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

TEST_F(PieceList, ListsEveryPieceWithWhereItWouldLand) {
  const struct {
    std::string label;
    std::string bytes;
    std::string out;
  } cases[] = {
      // The split writes l_01.bin before the old l_02.bin: no gap is left.
      {"whole, trailing bytes", container_bytes({22, 0, 27}, pattern(49, 1) + "xyz"),
       columns + listing_row(1, 8, 22, "l_01.bin") +
           listing_row(2, 30, 0, "l_02.bin", "replaces an existing file") +
           listing_row(3, 30, 27, "l_03.bin") +
           "3 pieces, 49 bytes, 3 bytes after the last piece\n"},
      // l_02.bin is no piece of this one: piecepack's first form would take it all the same.
      {"one piece", container_bytes({1}, "a"),
       columns + listing_row(1, 4, 1, "l_01.bin") +
           "1 piece, 1 byte, 0 bytes after the last piece\n" +
           "l_02.bin left over from an earlier split: piecepack would pack it too\n"},
      {"empty table", container_bytes({}, "12345"),
       columns + "0 pieces, 0 bytes, 5 bytes after the last piece\n" +
           "l_01.bin is missing, but l_02.bin after it is there: piecepack would refuse to pack\n"},
      {"cut short", container_bytes({10, 8, 4}, pattern(13, 2)),
       columns + listing_row(1, 8, 10, "l_01.bin") +
           listing_row(2, 18, 3, "l_02.bin",
                       "replaces an existing file; the container ends inside it: 5 of 8 bytes "
                       "missing")},
      {"damaged header", le16(3) + le16(1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("l.bin", c.bytes);
    write_file("l_02.bin", "old");
    const RunResult result = run_list({"l.bin"});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(listing(), (Names{"l.bin", "l_02.bin"}));
  }
}

TEST_F(PieceList, ListsWhatIsInTheWayOfAPiece) {
  write_file("w.bin", container_bytes({1, 1, 1, 1}, "1234"));
  std::filesystem::create_symlink("w.bin", path("w_01.bin"));
  std::filesystem::create_directory(path("w_02.bin"));
  ASSERT_EQ(mkfifo(path("w_03.bin").c_str(), 0600), 0);
  const RunResult result = run_list({"w.bin"});
  // What piecesplit would report, reported: a dry run.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, std::string("piecelist: 'w_01.bin': is the container itself\n") +
                            "piecelist: 'w_02.bin': cannot create piece: " +
                            reason_text("Is a directory", win32_access_denied) + "\n" +
                            "piecelist: 'w_03.bin': not a regular file\n");
  EXPECT_EQ(result.out, columns +
                            listing_row(1, 10, 1, "w_01.bin", "is the container itself: skipped") +
                            listing_row(2, 11, 1, "w_02.bin", "a directory: cannot be created") +
                            listing_row(3, 12, 1, "w_03.bin", "not a regular file: skipped") +
                            listing_row(4, 13, 1, "w_04.bin") +
                            // What is in the way stays, and w_04.bin is written: none missing.
                            "4 pieces, 4 bytes, 0 bytes after the last piece\n");
}

// The line after the summary tells how piecepack would take the own piece
// files once the split is done: the pieces' as the split leaves them (it
// writes them all, bar one it cannot create), the numbers past the last as
// they are now. Each case is listed, split, then packed: the pack does as
// the line said, and where nothing was said gives back the container.
TEST_F(PieceList, TheLastLineTellsWhatThePackAfterTheSplitFinds) {
  const bool folds = target().windows;
  const std::string four = container_bytes({1, 2, 1, 2}, "abbcdd");
  const std::string five = container_bytes({1, 2, 1, 2, 4}, "abbcddleft");
  const std::string left_over =
      "c_05.bin left over from an earlier split: piecepack would pack it too\n";
  const struct {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;  // made beside c.bin
    std::string after;   // the line after the summary
    std::string packed;  // what the pack makes of c.bin ("" where it refuses)
    bool link_into_nowhere = false;  // c_02.bin too, where the split cannot create it
  } cases[] = {
      {"an old piece, and one left over", {{"c_02.bin", "old"}, {"c_05.bin", "left"}}, left_over,
       five},
      {"one left over, none of the pieces", {{"c_05.bin", "left"}}, left_over, five},
      {"two left over, past an old piece",
       {{"c_03.bin", "old"}, {"c_05.bin", "left"}, {"c_06.bin", "6"}},
       "c_05.bin and 1 more after it left over from an earlier split: piecepack would pack them "
       "too\n",
       container_bytes({1, 2, 1, 2, 4, 1}, "abbcddleft6")},
      {"a gap past the last piece, past an old piece",
       {{"c_02.bin", "old"}, {"c_06.bin", "6"}},
       "c_05.bin is missing, but c_06.bin after it is there: piecepack would refuse to pack\n",
       ""},
      // Every gap among the pieces is one the split fills.
      {"old pieces around missing ones", {{"c_01.bin", "old"}, {"c_03.bin", "old"}}, "", four},
      // Pieces' names where the file system takes any case (every Windows volume).
      {"an old piece and one left over, in capitals",
       {{"C_02.BIN", "old"}, {"C_05.BIN", "left"}},
       folds ? left_over : "",
       folds ? five : four},
      {"a piece the split cannot create, before one it writes",
       {{"c_04.bin", "old"}},
       "c_02.bin is missing, but c_03.bin after it is there: piecepack would refuse to pack\n",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.link_into_nowhere && target().windows) continue;  // Wine shows no link that leads nowhere
    for (const std::string& name : listing()) std::filesystem::remove_all(path(name));
    write_file("c.bin", four);
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    if (c.link_into_nowhere) std::filesystem::create_symlink("nodir/x", path("c_02.bin"));
    const RunResult listed = run_list({"c.bin"});
    const std::string summary = "4 pieces, 6 bytes, 0 bytes after the last piece\n";
    ASSERT_NE(listed.out.find(summary), std::string::npos);
    EXPECT_EQ(listed.out.substr(listed.out.find(summary) + summary.size()), c.after);
    const RunResult split = run({"c.bin"});
    EXPECT_EQ(split.status, listed.status);
    EXPECT_EQ(split.status, c.link_into_nowhere ? 2 : 0);
    const RunResult packed = run_pack({"c.bin"});
    EXPECT_EQ(packed.status, c.packed.empty() ? 2 : 0);
    EXPECT_EQ(read_file("c.bin"), c.packed.empty() ? four : c.packed);
  }
}

// For every container, piecelist ends as piecesplit would and says what it
// would say (its own name in front), while it creates no file.
class PieceListDryRun : public PieceList {
 protected:
  // Lists, then splits: the listing writes nothing, and both end alike.
  // Returns the split's result.
  RunResult expect_a_dry_run(const std::vector<std::string>& args) {
    const Names before = listing();
    const RunResult listed = run_list(args);
    EXPECT_EQ(listing(), before);
    const RunResult split = run(args);
    EXPECT_EQ(listed.status, split.status);
    EXPECT_EQ(as_split(listed.err), split.err);
    return split;
  }

 private:
  // The lines piecelist gives as piecesplit gives them: its name in front,
  // and in the usage line.
  static std::string as_split(std::string err) {
    for (const char* name : {"piecelist: ", "usage: piecelist "}) {
      const std::string from = name;
      std::string to = from;
      to.replace(to.find("piecelist"), 9, "piecesplit");
      for (std::size_t at = err.find(from); at != std::string::npos; at = err.find(from, at))
        err.replace(at, from.size(), to);
    }
    return err;
  }
};

struct ContainerCase {
  std::string label;
  std::string bytes;  // the container written as "a.bin"
};

std::vector<ContainerCase> containers() {
  std::vector<ContainerCase> cases = {
      {"whole", container_bytes({3, 0, 2}, "abcde")},
      {"trailing bytes", container_bytes({1}, "a-and-more")},
      {"empty table", container_bytes({}, "")},
      {"no count", ""},
      {"half a count", "\x01"},
      {"sizes cut short", le16(3) + le16(1)},
      {"size above 32767", container_bytes({1, 0x8000}, "ab")},
      {"count 0x8000", le16(0x8000) + std::string(8, '\0')},
      {"count 0xFFFF", le16(0xFFFF)},
      {"first piece cut short", container_bytes({5}, "ab")},
      {"last piece cut short", container_bytes({2, 32767, 9}, "ab" + pattern(32767, 3) + "1234")},
  };
  // Generated ones: random tables, their data region cut anywhere or followed by more.
  std::mt19937 random(20261222);
  for (int n = 0; n < 12; ++n) {
    std::vector<std::uint16_t> sizes(random() % 40);
    std::size_t total = 0;
    for (std::uint16_t& size : sizes) {
      size = static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : random() % 5000);
      total += size;
    }
    const std::size_t length = random() % 2 == 0 ? random() % (total + 1) : total + random() % 50;
    cases.push_back({"generated " + std::to_string(n),
                     container_bytes(sizes, pattern(length, static_cast<unsigned char>(n)))});
  }
  return cases;
}

class PieceListOfAContainer : public ToolCase<ContainerCase, PieceListDryRun> {};

TEST_P(PieceListOfAContainer, IsADryRunOfTheSplit) {
  const ContainerCase& c = GetParam();
  write_file("a.bin", c.bytes);
  expect_a_dry_run({"a.bin"});
}

INSTANTIATE_TEST_SUITE_P(, PieceListOfAContainer, ::testing::ValuesIn(containers()),
                         case_name<ContainerCase>);

// What is in the way of a piece: each kind alone, and names too long for
// the file system (a 253-byte container name gives 256-byte piece names).
struct InTheWay {
  std::string label;
  std::string container;
  std::function<void(const std::string& dir)> obstacle;  // puts it in the test's directory
};

std::vector<InTheWay> obstacles() {
  namespace fs = std::filesystem;
  return {
      {"a link to the container", "a.bin",
       [](const std::string& dir) { fs::create_symlink("a.bin", dir + "/a_02.bin"); }},
      {"a hard link to the container", "a.bin",
       [](const std::string& dir) { fs::create_hard_link(dir + "/a.bin", dir + "/a_01.bin"); }},
      {"a directory", "a.bin",
       [](const std::string& dir) { fs::create_directory(dir + "/a_02.bin"); }},
      {"a pipe", "a.bin",
       [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/a_01.bin").c_str(), 0600), 0); }},
      {"a device", "a.bin",
       [](const std::string& dir) { fs::create_symlink("/dev/null", dir + "/a_02.bin"); }},
      {"names too long", std::string(249, 'n') + ".bin", [](const std::string&) {}},
      // Links that lead to no file: the split does not write through them.
      {"a link into a missing directory", "a.bin",
       [](const std::string& dir) { fs::create_symlink("nodir/x", dir + "/a_01.bin"); }},
      {"a link to nothing in a directory that is there", "a.bin",
       [](const std::string& dir) { fs::create_symlink("x", dir + "/a_02.bin"); }},
      {"left-over pieces", "a.bin",
       [](const std::string& dir) {
         std::ofstream(dir + "/a_03.bin") << "old";
         std::ofstream(dir + "/a_04.bin") << "old";
       }},
  };
}

// Wine has no Unix FIFO for a Windows program, and its reading of a
// directory leaves out a link that leads nowhere, which the listing then
// takes for no name (the split meets it): those cases are POSIX's alone.
bool posix_only(const InTheWay& c) {
  return c.label == "a pipe" || c.label == "a link into a missing directory" ||
         c.label == "a link to nothing in a directory that is there";
}

class PieceListInTheWay : public ToolCase<InTheWay, PieceListDryRun> {};

TEST_P(PieceListInTheWay, IsADryRunOfTheSplit) {
  const InTheWay& c = GetParam();
  if (target().windows && c.label == "a pipe") GTEST_SKIP() << "no Unix FIFO for a Windows program";
  if (target().windows && posix_only(c) && c.label != "a pipe")
    GTEST_SKIP() << "Wine's reading of a directory leaves out a link that leads nowhere";
  write_file(c.container, container_bytes({1, 2}, "abc"));
  c.obstacle(dir_);
  const RunResult split = expect_a_dry_run({c.container});
  if (c.label == "names too long") {
    EXPECT_NE(split.status, 0);
    // No file can have such a name: none is left over from an earlier split.
    EXPECT_EQ(run_list({c.container}).out.find("left over"), std::string::npos);
  }
}

std::vector<InTheWay> obstacles(bool posix) {
  const std::vector<InTheWay> all = obstacles();
  std::vector<InTheWay> cases;
  std::copy_if(all.begin(), all.end(), std::back_inserter(cases),
               [posix](const InTheWay& c) { return posix_only(c) == posix; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, PieceListInTheWay, ::testing::ValuesIn(obstacles(false)),
                         case_name<InTheWay>);
INSTANTIATE_TEST_SUITE_P(Posix, PieceListInTheWay, ::testing::ValuesIn(obstacles(true)),
                         case_name<InTheWay>);

// Containers that are not there, or are no file, or whose path is too long.
TEST_F(PieceListDryRun, OfNoContainerIsADryRunOfTheSplit) {
  const std::string directory = std::string(200, 'd') + "/" + std::string(50, 'e');
  std::filesystem::create_directories(path(directory));
  write_file(directory + "/c.bin", container_bytes({1}, "x"));
  std::filesystem::create_directory(path("folder.bin"));
  std::vector<std::vector<std::string>> commands = {
      {}, {"missing.bin"}, {"folder.bin"}, {directory + "/c.bin"}};
  commands.push_back({target().windows ? "NUL" : "/dev/zero"});
  for (const auto& args : commands) {
    SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
    expect_a_dry_run(args);
  }
}

// The cases of PieceList that can run only on Windows (tests/CMakeLists.txt).
class PieceListWindows : public PieceList {};

TEST_F(PieceListWindows, AListingNamesTheCodePageItCannotWrite) {
  if (!target().windows) GTEST_SKIP() << "a POSIX name is bytes";
  write_file("pack.bin", container_bytes({1}, "P"));
  const RunResult result = run_list({"ｐack.bin"}, {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "piecelist: '?ack.bin': the name cannot be written in code page 1252\n");
}

// A listing that cannot be written is a failure, told with the real reason;
// a reader that went away (a pipe into head) is none, and no fault either.
TEST_F(PieceList, AListingThatCannotBeWrittenIsReported) {
  write_file("o.bin", container_bytes({1}, "a"));
  RunSetup full;
  full.stdout_path = "/dev/full";
  RunResult result = run_list({"o.bin"}, {}, full);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecelist: 'standard output': write failed: " +
                            reason_text("No space left on device", win32_disk_full) + "\n");

  RunSetup gone;  // piecelist x | head, head done
  gone.stdout_unread = true;
  result = run_list({"o.bin"}, {}, gone);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
