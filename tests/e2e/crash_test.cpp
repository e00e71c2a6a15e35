// A crash at any moment: piecepack leaves the old whole container or the
// new whole one, and the new one once it has ended with status 0; a new
// container is absent or whole; piecesplit never touches the container, and
// a re-run mends every piece. Each run is crashed at every request it makes
// on the crash file system (an even sample where there are many), and every
// state a crash can leave is checked. The file system has no O_TMPFILE: the
// named temporary file's path is the one crashed here.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "e2e/crash_states.h"
#include "e2e/harness.h"

namespace {

constexpr uid_t nobody = 65534;

// Writes a file with these bytes and last-write time (seconds since 1970).
void put(const std::string& path, const std::string& bytes, time_t time) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string piece_name(int number) {
  char name[32];
  (void)std::snprintf(name, sizeof name, "pack_%02d.bin", number);
  return name;
}

// Piece files of these sizes, each of its own bytes and a second later than
// the one before.
void write_pieces(const std::string& directory, const std::vector<std::size_t>& sizes,
                  time_t first_time) {
  for (std::size_t at = 0; at < sizes.size(); ++at) {
    put(directory + "/" + piece_name(static_cast<int>(at) + 1),
        pattern(sizes[at], static_cast<unsigned char>(at * 7 + 1)),
        first_time + static_cast<time_t>(at));
  }
}

// A container of these sizes, all its data one pattern.
std::string container_of(const std::vector<std::size_t>& sizes) {
  std::vector<std::uint16_t> words;
  std::size_t total = 0;
  for (const std::size_t size : sizes) {
    words.push_back(static_cast<std::uint16_t>(size));
    total += size;
  }
  return container_bytes(words, pattern(total, 90));
}

// An old container that is another user's, with a mode, an attribute and a
// time of its own: what a replace must keep, or leave.
void write_old_container(const std::string& directory, const std::vector<std::size_t>& sizes) {
  const std::string path = directory + "/pack.bin";
  put(path, container_of(sizes), 1'500'000'000);
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string value = "kept";
  ASSERT_EQ(setxattr(path.c_str(), "user.origin", value.data(), value.size(), 0), 0);
  const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What a file system that gives a renamed file the rename's moment as its
// time may hold until the run ends, besides `before`: the new container
// with that time, which piecepack sets again once it is in place.
std::vector<Allowed> with_rename_time(std::vector<Allowed> before, const FileLook& made,
                                      const CrashState& state) {
  FileLook renamed = made;
  if (rename_time(*state.requests, "pack.bin", renamed.modified))
    before.push_back({"the new container with the rename's time", renamed});
  return before;
}

// The crash file system is a Linux one: the suites are "Posix" (see
// tests/CMakeLists.txt), never registered for the Windows exes.
class PiecePackCrashPosix : public CrashRun {
 protected:
  // The replace of pack.bin: the old container or the new one, until exit 0.
  std::vector<std::string> crash_replace(CrashScenario scenario) {
    scenario.tool = Tool::pack;
    scenario.names = {"pack.bin"};
    FileLook old_one;
    FileLook made;
    return crash_everywhere(scenario, [&](const CrashState& state) -> std::string {
      if (!made.present) {
        old_one = look_at(path("seed/pack.bin"));
        made = look_at(reference() + "/pack.bin");
      }
      const std::string wrong = before_or_after(
          look_at(state.directory + "/pack.bin"),
          with_rename_time({{"the old container", old_one}}, made, state),
          {"the new container", made}, state.exited_0);
      return wrong.empty() ? "" : "'pack.bin' is " + wrong;
    });
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool any_has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&part](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

void write_a_few_pieces(const std::string& directory) {
  write_pieces(directory, {3, 0, 40, 7}, 1'700'000'000);
  write_old_container(directory, {5, 9});
}

TEST_F(PiecePackCrashPosix, ReplacesAContainerOfAFewPieces) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.seed = write_a_few_pieces;
  const std::vector<std::string> findings = crash_replace(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
  // Every step of the replace was crashed.
  for (const char* step : {"create '.pack.bin.piecepack-", "fsync '.pack.bin.piecepack-",
                           "to 'pack.bin'", "fsync directory"})
    EXPECT_TRUE(any_has(requests_, step)) << step << "\n" << joined(requests_);
}

// FAT through FUSE gives the container the rename's moment: piecepack sets
// its time again once it is in place, and syncs it. Until the run ends the
// new container may have either time; after exit 0 the pieces' time.
TEST_F(PiecePackCrashPosix, ReplacesAContainerWhereTheRenameSetsTheTime) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.seed = write_a_few_pieces;
  scenario.fs.rename_sets_time = true;
  const std::vector<std::string> findings = crash_replace(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
  // The time set again, after the directory's sync, was crashed too.
  for (const char* step : {"fsync directory", "setattr 'pack.bin' time", "fsync 'pack.bin'"})
    EXPECT_TRUE(any_has(requests_, step)) << step << "\n" << joined(requests_);
}

TEST_F(PiecePackCrashPosix, ReplacesAContainerPastTheWriteBuffer) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.seed = [](const std::string& directory) {
    // 40 full pieces: 1.3 MB, past the 1 MiB buffer, so the header is
    // written last, at the start.
    write_pieces(directory, std::vector<std::size_t>(40, 32767), 1'700'000'000);
    write_old_container(directory, {100, 200, 300});
  };
  const std::vector<std::string> findings = crash_replace(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
  EXPECT_TRUE(any_has(requests_, "bytes at 0")) << joined(requests_);
  EXPECT_TRUE(any_has(requests_, "82 bytes at 0")) << "the header rewritten\n" << joined(requests_);
}

// A new container goes in place by each of the three ways the file system
// may leave: renameat2 without replacing, a hard link then the unlink of
// the temporary name, or a look and a rename.
struct NewContainerCase {
  std::string label;
  CrashFsOptions fs;
  std::vector<std::string> steps;  // requests the run must make
};

class PiecePackCrashNewPosix : public ToolCase<NewContainerCase, PiecePackCrashPosix> {};

TEST_P(PiecePackCrashNewPosix, IsAbsentOrWhole) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.tool = Tool::pack;
  scenario.names = {"pack.bin"};
  scenario.fs = GetParam().fs;
  scenario.seed = [](const std::string& directory) {
    write_pieces(directory, {12, 0, 30}, 1'700'000'000);
  };
  FileLook made;
  const std::vector<std::string> findings =
      crash_everywhere(scenario, [&](const CrashState& state) -> std::string {
        if (!made.present) made = look_at(reference() + "/pack.bin");
        const std::string wrong = before_or_after(
            look_at(state.directory + "/pack.bin"),
            with_rename_time({{"no container", FileLook{}}}, made, state),
            {"the new container", made}, state.exited_0);
        return wrong.empty() ? "" : "'pack.bin' is " + wrong;
      });
  EXPECT_TRUE(findings.empty()) << joined(findings);
  for (const std::string& step : GetParam().steps)
    EXPECT_TRUE(any_has(requests_, step)) << step << "\n" << joined(requests_);
}

const NewContainerCase new_container_cases[] = {
    {"renameat2 without replacing", {}, {"to 'pack.bin' (flags 1)"}},
    {"a hard link, then the unlink", {false, true, false}, {"as 'pack.bin'", "unlink '.pack.bin"}},
    {"a look, then a rename", {false, false, false}, {"as 'pack.bin'", "to 'pack.bin'"}},
    {"renameat2 that sets the time",
     {true, true, true},
     {"to 'pack.bin' (flags 1)", "setattr 'pack.bin' time", "fsync 'pack.bin'"}},
};
INSTANTIATE_TEST_SUITE_P(, PiecePackCrashNewPosix, ::testing::ValuesIn(new_container_cases),
                         case_name<NewContainerCase>);

// The crash cases can fail: with the temporary file's fsync or the
// directory's skipped (strace answers it without making it), a crash
// leaves an empty container or the old one after exit 0, and the finding
// names where.
struct SkippedSyncCase {
  std::string label;
  CrashFsOptions fs;
  std::vector<std::string> strace;  // with MNT for the mount point
  std::string never_made;           // the request the skip keeps from the file system
  std::string finding;              // in a finding of a crash after the run
};

class PiecePackCrashSkipsPosix : public ToolCase<SkippedSyncCase, PiecePackCrashPosix> {};

TEST_P(PiecePackCrashSkipsPosix, AreCaught) {
  NEEDS(crash_fs_available());
  NEEDS_FAULT_INJECTION();
  CrashScenario scenario;
  scenario.seed = [](const std::string& directory) {
    write_pieces(directory, {3, 40}, 1'700'000'000);
    write_old_container(directory, {5});
  };
  scenario.fs = GetParam().fs;
  std::vector<std::string> strace = GetParam().strace;
  for (std::string& word : strace) {
    if (word.rfind("MNT", 0) == 0) word.replace(0, 3, path("mnt"));
  }
  scenario.setup = traced(strace);
  const std::vector<std::string> findings = crash_replace(scenario);
  EXPECT_FALSE(any_has(requests_, GetParam().never_made)) << joined(requests_);
  EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const std::string& finding) {
    return finding.rfind("crash after the run", 0) == 0 &&
           finding.find(GetParam().finding) != std::string::npos;
  })) << joined(findings);
}

const SkippedSyncCase skipped_sync_cases[] = {
    // The first fsync is the temporary file's.
    {"the temporary file's fsync",
     {},
     {"-e", "trace=fsync", "-e", "inject=fsync:retval=0:when=1"},
     "fsync '.pack.bin",
     "state 'strict': 'pack.bin' is empty"},
    {"the directory's fsync",
     {},
     {"-e", "trace=fsync", "-e", "inject=fsync:retval=0", "-P", "MNT"},
     "fsync directory",
     "state 'strict': 'pack.bin' is the old container, after exit 0"},
    // The container's own fsync under its name: the time set again.
    {"the fsync of the time set again",
     {true, true, true},
     {"-e", "trace=fsync", "-e", "inject=fsync:retval=0", "-P", "MNT/pack.bin"},
     "fsync 'pack.bin'",
     "state 'strict': 'pack.bin' is the new container with the rename's time, after exit 0"},
};
INSTANTIATE_TEST_SUITE_P(, PiecePackCrashSkipsPosix, ::testing::ValuesIn(skipped_sync_cases),
                         case_name<SkippedSyncCase>);

// piecesplit: the container as it was, and a re-run that gives every piece
// byte for byte with its time, whatever the crash left.
class PieceSplitCrashPosix : public CrashRun {
 protected:
  std::vector<std::string> crash_split(CrashScenario scenario) {
    scenario.tool = Tool::split;
    scenario.names = {"pack.bin"};
    FileLook container;
    return crash_everywhere(scenario, [&](const CrashState& state) -> std::string {
      if (!container.present) container = look_at(path("seed/pack.bin"));
      const std::string changed =
          none_of(look_at(state.directory + "/pack.bin"), {{"the container", container}});
      if (!changed.empty()) return "the container is " + changed;
      const RunResult rerun = run({state.directory + "/pack.bin"});
      if (rerun.status != 0)
        return "the re-run ended with " + std::to_string(rerun.status) + ": " + rerun.err;
      const std::vector<std::string> names = listing("reference");
      for (const std::string& name : names) {
        const FileLook want = look_at(reference() + "/" + name);
        const FileLook got = look_at(state.directory + "/" + name);
        if (got.regular != want.regular || got.bytes != want.bytes ||
            got.modified.tv_sec != want.modified.tv_sec ||
            got.modified.tv_nsec != want.modified.tv_nsec)
          return "'" + name + "' after the re-run is not as a split makes it";
      }
      // Nothing a crashed run made stays behind.
      std::string others;
      for (const std::string& name : listing(state.directory.substr(path("").size()))) {
        if (!std::binary_search(names.begin(), names.end(), name)) others += " '" + name + "'";
      }
      return others.empty() ? "" : "the re-run leaves what a split does not make:" + others;
    });
  }
};

TEST_F(PieceSplitCrashPosix, SplitsFresh) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.seed = [](const std::string& directory) {
    // Past 99 pieces, and past the requests crashed one by one: sampled.
    std::vector<std::size_t> sizes(120);
    for (std::size_t at = 0; at < sizes.size(); ++at) sizes[at] = at % 7 == 0 ? 0 : at % 50 + 1;
    put(directory + "/pack.bin", container_of(sizes), 1'600'000'001);
  };
  const std::vector<std::string> findings = crash_split(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
}

TEST_F(PieceSplitCrashPosix, ResplitsOverLongerPieces) {
  NEEDS(crash_fs_available());
  CrashScenario scenario;
  scenario.seed = [](const std::string& directory) {
    put(directory + "/pack.bin", container_of({4, 0, 9, 20}), 1'600'000'001);
    // An earlier split's pieces, longer and with other bytes.
    write_pieces(directory, {30, 5, 60, 21}, 1'400'000'000);
  };
  const std::vector<std::string> findings = crash_split(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
}

// One piece, one file, on a re-split where piece names are links to one
// another's files: a hard link, a later name linked to an earlier one, an
// earlier one linked to a later one (its name is renamed over the link),
// and a chain through three names. Whatever a crash left, the re-run gives
// every piece a file of its own with its bytes and time.
TEST_F(PieceSplitCrashPosix, ResplitsWherePieceNamesAreLinked) {
  NEEDS(crash_fs_available());
  const std::vector<std::size_t> sizes = {4, 6, 0, 9, 3, 5, 8, 2, 7};
  CrashScenario scenario;
  scenario.seed = [&sizes](const std::string& directory) {
    put(directory + "/pack.bin", container_of(sizes), 1'600'000'001);
    // An earlier split's pieces, longer, with other bytes.
    const auto old_piece = [&directory](int number) {
      put(directory + "/" + piece_name(number), pattern(20, static_cast<unsigned char>(number)),
          1'400'000'000);
    };
    const auto link_to = [&directory](int from, int to) {
      ASSERT_EQ(symlink(piece_name(to).c_str(), (directory + "/" + piece_name(from)).c_str()), 0);
    };
    old_piece(1);
    ASSERT_EQ(link((directory + "/" + piece_name(1)).c_str(),
                   (directory + "/" + piece_name(2)).c_str()),
              0);
    old_piece(3);
    link_to(4, 3);
    link_to(5, 6);
    old_piece(6);
    link_to(7, 8);
    link_to(8, 9);
    old_piece(9);
  };
  const std::vector<std::string> findings = crash_split(scenario);
  EXPECT_TRUE(findings.empty()) << joined(findings);
  // What the states were checked against: every piece a file of its own.
  const std::string data = pattern(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), 90);
  std::size_t at = 0;
  for (std::size_t number = 1; number <= sizes.size(); ++number) {
    const FileLook piece = look_at(reference() + "/" + piece_name(static_cast<int>(number)));
    EXPECT_TRUE(piece.regular) << number;
    EXPECT_EQ(piece.bytes, data.substr(at, sizes[number - 1])) << number;
    at += sizes[number - 1];
  }
  // The link step was crashed: the later name's own file, the earlier
  // name's link replaced, at the end of a chain too.
  for (const std::string step : {"unlink 'pack_02.bin'", "rename 'pack_06.bin' to 'pack_05.bin'",
                                 "rename 'pack_09.bin' to 'pack_07.bin'"})
    EXPECT_TRUE(any_has(requests_, step)) << step << "\n" << joined(requests_);
}

}  // namespace
