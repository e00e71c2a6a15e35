// The edges of a run, for all three tools: how it is started (closed
// standard streams, no argument, an option-like name, arguments it does not
// use), how it fails to start (status 1 and why) and how a signal ends it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/list_checks.h"
#include "e2e/windows_text.h"

namespace {

using Names = std::vector<std::string>;

class EveryTool : public ToolRun {
 protected:
  // The exe of a tool by its name.
  static const std::string& exe_of(const std::string& tool) {
    if (tool == "piecelist") return target().list_exe;
    if (tool == "piecepack") return target().pack_exe;
    return target().exe;
  }
};
// Cases that can never run under Wine.
class EveryToolPosix : public EveryTool {};

// A run under a shell that closes some of the standard streams first, as
// cron or a careless script may start it.
RunSetup with_closed(const std::string& redirections, RunSetup setup = {}) {
  setup.wrapper.insert(setup.wrapper.end(),
                       {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections});
  return setup;
}

// The descriptors the tool's own files got: every open of a path in the
// test's directory (relative: the loader's are absolute), from a trace.
std::vector<int> descriptors_of_own_files(const std::string& trace_file) {
  std::ifstream trace(trace_file);
  std::vector<int> descriptors;
  for (std::string line; std::getline(trace, line);) {
    const std::size_t open = line.find("openat(AT_FDCWD, \"");
    if (open == std::string::npos || line[open + 18] == '/') continue;
    const std::size_t equals = line.rfind(" = ");
    if (equals != std::string::npos && std::isdigit(static_cast<unsigned char>(line[equals + 3])))
      descriptors.push_back(std::stoi(line.substr(equals + 3)));
  }
  return descriptors;
}

// No file a tool opens is ever descriptor 0, 1 or 2, whichever of them the
// caller closed: so no message can land in a piece or a container.
TEST_F(EveryToolPosix, ClosedStandardStreamsNeverTakeAFile) {
  NEEDS_FAULT_INJECTION();
  write_file("c.bin", container_bytes({5, 3}, "abcdefgh"));
  write_file("c_02.bin", "an old, longer piece");
  write_file("piece", "new");
  const struct {
    std::string tool;
    std::vector<std::string> args;
  } runs[] = {
      {"piecesplit", {"c.bin"}}, {"piecelist", {"c.bin"}}, {"piecepack", {"p.bin", "piece"}}};
  for (const auto& run_case : runs) {
    for (const char* closed : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-", ">&- 2>&-"}) {
      SCOPED_TRACE(run_case.tool + " " + closed);
      const RunSetup setup = with_closed(
          closed,
          traced({"-e", "trace=openat", "-e", "inject=utimensat:error=EPERM"}, path("trace.txt")));
      (void)run_program(exe_of(run_case.tool), run_case.args, {}, setup);
      for (const int fd : descriptors_of_own_files(path("trace.txt"))) EXPECT_GT(fd, 2);
      std::remove(path("trace.txt").c_str());
    }
  }
  // The message for the time that could not be set went nowhere, and the
  // pieces hold their bytes alone.
  EXPECT_EQ(read_file("c_01.bin"), "abcde");
  EXPECT_EQ(read_file("c_02.bin"), "fgh");
  EXPECT_EQ(read_file("p.bin"), container_bytes({3}, "new"));
}

// A listing that nobody can receive is still told by its status.
TEST_F(PieceListPosix, AListingIntoAClosedStreamIsAFault) {
  if (target().windows) GTEST_SKIP() << "Wine gives a program closed streams handles of its own";
  write_file("c.bin", container_bytes({1}, "a"));
  const RunResult result = run_list({"c.bin"}, {}, with_closed(">&-"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "piecelist: 'standard output': write failed: Bad file descriptor\n");
}

// The options, for each tool, where no file has their name: --help and
// --version answer on standard output with status 0; no argument, or a
// switch the tool does not know, gets the usage line on standard error
// with status 1; any other name is a path. Nothing is made of any of them.
TEST_F(EveryTool, OptionsWhereNoFileHasTheirName) {
  enum Answer { help, version, usage, no_such_file };
  struct Asked {
    std::vector<std::string> args;
    Answer answer;
  };
  std::vector<Asked> asked = {{{}, usage},         {{"--help"}, help},
                              {{"-h"}, help},      {{"-?"}, help},
                              {{"--version"}, version}, {{"--verbose"}, no_such_file},
                              {{"--help", "x.bin"}, help}};
  if (target().windows) {
    // Windows' own programs take options after a slash; only /? is known.
    asked.insert(asked.end(), {{{"/?"}, help}, {{"/v"}, usage}, {{"/h"}, usage}, {{"/HE"}, usage}});
  } else {
    asked.push_back({{"/?"}, usage});
  }
  const std::string manual_line = target().windows ? "Manual: TOOL.txt, beside TOOL.exe\n"
                                                   : "Manual: man TOOL\n";
  for (const std::string tool : {"piecesplit", "piecelist", "piecepack"}) {
    std::string manual = manual_line;
    for (std::size_t at; (at = manual.find("TOOL")) != std::string::npos;)
      manual.replace(at, 4, tool);
    for (const Asked& a : asked) {
      SCOPED_TRACE(tool + " " + (a.args.empty() ? "(no argument)" : a.args[0]));
      const RunResult result = run_program(exe_of(tool), a.args, {}, {});
      switch (a.answer) {
        case help:
          EXPECT_EQ(result.status, 0);
          EXPECT_EQ(result.out.rfind(usage_line(tool), 0), 0u) << result.out;
          EXPECT_GE(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
          EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), manual.size())),
                    manual);
          EXPECT_EQ(result.err, "");
          break;
        case version:
          EXPECT_EQ(result.status, 0);
          EXPECT_EQ(result.out, tool + " " + tools_version() + "\n");
          EXPECT_EQ(result.err, "");
          break;
        case usage:
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(result.out, "");
          EXPECT_EQ(result.err, usage_line(tool));
          break;
        case no_such_file:
          EXPECT_NE(result.status, 0);
          EXPECT_EQ(result.err.rfind(tool + ": '--verbose", 0), 0u) << result.err;
          break;
      }
      EXPECT_EQ(listing(), Names{});
    }
  }
  // On POSIX /v is a path like any other: piecepack makes nothing at the root.
  if (!target().windows) {
    const RunResult result = run_pack({"/?", "nonexistent"});
    EXPECT_EQ(result.status, 1);
  }
}

// A first "--" ends the options and is dropped, unless it is the only
// argument: then, as after another "--", it is the container's name.
TEST_F(EveryTool, AFirstDoubleDashEndsTheOptions) {
  write_file("-x.bin", container_bytes({1}, "x"));
  write_file("--version", container_bytes({1}, "v"));
  write_file("--", container_bytes({1}, "d"));
  write_file("a", "A");
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string made;
  } runs[] = {
      {"piecesplit", {"--", "-x.bin"}, "-x_01.bin"},
      {"piecesplit", {"--", "--version"}, "--version_01"},
      {"piecesplit", {"--"}, "--_01"},
      {"piecepack", {"--", "c.bin", "a", "--"}, "c.bin"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.tool + " " + r.args.back());
    const RunResult result = run_program(exe_of(r.tool), r.args, {}, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(exists(r.made));
  }
  EXPECT_EQ(read_file("c.bin"), container_bytes({1, 5}, "A" + container_bytes({1}, "d")));
  const RunResult listed = run_list({"--", "--"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(listing_row(1, 4, 1, "--_01", "replaces an existing file")),
            std::string::npos)
      << listed.out;
  std::filesystem::remove(path("--"));
  const RunResult missing = run({"--", "--"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("piecesplit: '--': ", 0), 0u) << missing.err;
}

// An answer that standard output cannot take is a fault, told as the
// listing tells it; a reader that went away is none.
TEST_F(EveryTool, AnAnswerThatCannotBeWrittenIsReported) {
  for (const std::string tool : {"piecesplit", "piecepack"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(tool + " " + option);
      RunSetup full;
      full.stdout_path = "/dev/full";
      RunResult result = run_program(exe_of(tool), {option}, {}, full);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, tool + ": 'standard output': write failed: " +
                                reason_text("No space left on device", win32_disk_full) + "\n");
      RunSetup gone;
      gone.stdout_unread = true;
      result = run_program(exe_of(tool), {option}, {}, gone);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST_F(EveryToolPosix, AnAnswerIntoAClosedStreamIsAFault) {
  for (const std::string tool : {"piecesplit", "piecelist", "piecepack"}) {
    SCOPED_TRACE(tool);
    const RunResult result = run_program(exe_of(tool), {"--help"}, {}, with_closed(">&-"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, tool + ": 'standard output': write failed: Bad file descriptor\n");
  }
}

// A container that cannot be opened ends the run with status 1 and its
// reason, for piecesplit and piecelist alike.
TEST_F(EveryTool, StatusOneSaysWhy) {
  std::filesystem::create_directory(path("folder.bin"));
  write_file("locked.bin", container_bytes({1}, "a"));
  ASSERT_EQ(chmod(path("locked.bin").c_str(), 0), 0);
  struct Case {
    std::string name;
    std::string reason;
    bool as_nobody;
  };
  std::vector<Case> cases = {
      {"missing.bin", reason_text("No such file or directory", win32_file_not_found), false},
      {"folder.bin", "is a directory", false},
  };
  if (!target().windows) {
    cases.push_back({"/dev/zero", "not a regular file", false});
    cases.push_back({"locked.bin", "Permission denied", true});  // root could read it
  }
  for (const Case& c : cases) {
    for (const std::string tool : {"piecesplit", "piecelist"}) {
      SCOPED_TRACE(tool + " " + c.name);
      RunSetup setup;
      setup.as_nobody = c.as_nobody;
      const RunResult result = run_program(exe_of(tool), {c.name}, {}, setup);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, tool + ": '" + c.name + "': " + c.reason + "\n");
      EXPECT_EQ(listing(), (Names{"folder.bin/", "locked.bin"}));
    }
  }
}

// Arguments after the container are left aside, and named in a warning;
// the status is the run's.
TEST_F(EveryTool, IgnoredArgumentsAreNamed) {
  write_file("a.bin", container_bytes({1}, "a"));
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"a.bin", "b.bin"}, "'b.bin' ignored"},
      {{"a.bin", "b.bin", "c.bin", "--help"}, "'b.bin' and 2 more ignored"},
      {{"a.bin", "tab\there"},
       target().windows ? "'tab<U+0009>here' ignored" : "'tab\\there' ignored"},
  };
  for (const auto& c : cases) {
    for (const std::string tool : {"piecesplit", "piecelist"}) {
      SCOPED_TRACE(tool + " " + c.warning);
      const RunResult result = run_program(exe_of(tool), c.args, {}, {});
      EXPECT_EQ(result.status, 0);
      const std::string manual = target().windows ? tool + ".txt" : "man " + tool;
      EXPECT_EQ(result.err,
                tool + ": warning: " + c.warning + ": one container a run; see MANY CONTAINERS in " +
                    manual + "\n");
    }
  }
  EXPECT_EQ(listing(), (Names{"a.bin", "a_01.bin"}));
}

// A signal that comes while piecesplit writes a piece (fresh, or an
// existing longer one rewritten in place) waits until that piece is whole,
// cut and stamped, and then ends the run by that signal, before the next
// piece: never a piece without its time, never new bytes followed by the
// old tail. strace sends the signal as the piece is written, and as it is
// cut (the cut failing once, as an interrupted call may).
TEST_F(PieceSplitPosix, ASignalWaitsUntilThePieceInHandIsWhole) {
  NEEDS_FAULT_INJECTION();
  constexpr std::time_t container_time = 1'200'000'000;
  write_file("c.bin", container_bytes({5, 1}, "abcdeZ"));
  const timespec times[2] = {{container_time, 0}, {container_time, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("c.bin").c_str(), times, 0), 0);
  const struct {
    const char* injection;
    int signal_number;
    bool rewrite;  // c_01.bin is there, longer than the piece
  } cases[] = {
      {"inject=?ftruncate,?ftruncate64:error=EINTR:signal=SIGINT:when=1", SIGINT, true},
      {"inject=?ftruncate,?ftruncate64:error=EINTR:signal=SIGTERM:when=1", SIGTERM, true},
      {"inject=?ftruncate,?ftruncate64:error=EINTR:signal=SIGHUP:when=1", SIGHUP, true},
      {"inject=write:signal=SIGINT:when=1", SIGINT, true},
      {"inject=write:signal=SIGTERM:when=1", SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injection);
    std::remove(path("c_01.bin").c_str());
    if (c.rewrite) write_file("c_01.bin", "a much longer old content");
    const RunResult result = run({"c.bin"}, {}, traced({"-e", c.injection}));
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("c_01.bin"), "abcde");
    struct stat status {};
    EXPECT_EQ(stat(path("c_01.bin").c_str(), &status), 0);
    EXPECT_EQ(modified_time(status).tv_sec, container_time);
    EXPECT_EQ(listing(), (Names{"c.bin", "c_01.bin"}));
  }
}

}  // namespace
