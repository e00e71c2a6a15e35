// The unnamed temporary file's path (O_TMPFILE, then linkat), which the
// crash file system cannot show: a traced pack on ext4 and on tmpfs keeps
// the order a crash needs. Every change to the temporary file comes before
// its fsync and none after; the fsync comes before the link or rename that
// puts it in place; the directory's fsync comes after that. A call that
// strace answered without making it (inject) counts as not made.
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// The descriptor a traced call is made on ("fsync(3</d/#12>(deleted)) = 0"
// gives 3), -1 for none.
int descriptor_of(const std::string& line) {
  const std::size_t open = line.find('(');
  if (open == std::string::npos || line.find_first_of("0123456789", open) != open + 1) return -1;
  return std::atoi(line.c_str() + open + 1);
}

std::string call_of(const std::string& line) {
  return line.substr(0, line.find('('));
}

// The n-th quoted argument (from 0), "" where there is none.
std::string quoted_argument(const std::string& line, int n) {
  std::size_t at = 0;
  for (int skipped = 0; skipped <= n; ++skipped) {
    at = line.find('"', at);
    if (at == std::string::npos) return "";
    const std::size_t end = line.find('"', at + 1);
    if (end == std::string::npos) return "";
    if (skipped == n) return line.substr(at + 1, end - at - 1);
    at = end + 1;
  }
  return "";
}

bool succeeded(const std::string& line) {
  return line.find(") = 0") != std::string::npos && line.find("INJECTED") == std::string::npos;
}

// What is out of order in the trace of a pack of `container` (as named on
// its command line) whose directory is `directory`, each finding with its
// call; "no unnamed file" where the pack made none.
std::vector<std::string> order_findings(const std::vector<std::string>& lines,
                                        const std::string& container,
                                        const std::string& directory) {
  std::vector<std::string> findings;
  int temporary = -1;
  bool unnamed = false;
  bool synced = false;
  bool in_place = false;
  bool directory_synced = false;
  for (const std::string& line : lines) {
    const std::string call = call_of(line);
    const int fd = descriptor_of(line);
    if (call == "openat" && line.find("O_TMPFILE") != std::string::npos &&
        line.find(") = -1") == std::string::npos) {
      temporary = std::atoi(line.c_str() + line.rfind(") = ") + 4);
      unnamed = true;
    } else if (call == "close" && fd == temporary) {
      temporary = -1;
    } else if (fd >= 0 && fd == temporary &&
               (call == "write" || call == "pwrite64" || call == "fchown" || call == "fchmod" ||
                call == "fsetxattr" || call == "fremovexattr" || call == "utimensat")) {
      if (synced) findings.push_back("a change after the fsync: " + line);
    } else if (call == "fsync" && fd >= 0 && fd == temporary) {
      synced = synced || succeeded(line);
    } else if ((call == "linkat" && quoted_argument(line, 1) == container) ||
               ((call == "rename" || call == "link") && quoted_argument(line, 1) == container) ||
               ((call == "renameat" || call == "renameat2") &&
                quoted_argument(line, 1) == container)) {
      if (!succeeded(line)) continue;
      if (!synced) findings.push_back("in place before the fsync: " + line);
      in_place = true;
    } else if (call == "fsync" && line.find("<" + directory + ">") != std::string::npos) {
      if (in_place && succeeded(line)) directory_synced = true;
    }
  }
  if (!unnamed) return {"no unnamed file"};
  if (!in_place)
    findings.emplace_back("never put in place");
  else if (!directory_synced)
    findings.emplace_back("its directory is not synced after the rename");
  return findings;
}

struct SyncOrderCase {
  std::string label;
  bool on_tmpfs;
  bool replace;                     // an old container is there
  std::vector<std::string> inject;  // strace arguments that skip a call
  std::string finding;              // "" for none
};

class PiecePackSyncOrderPosix : public ToolCase<SyncOrderCase> {};

bool is_tmpfs(const std::string& directory) {
  struct statfs status {};
  return statfs(directory.c_str(), &status) == 0 && status.f_type == 0x01021994;  // TMPFS_MAGIC
}

TEST_P(PiecePackSyncOrderPosix, KeepsWhatACrashNeeds) {
  NEEDS_FAULT_INJECTION();
  const SyncOrderCase& the = GetParam();
  std::string directory = dir_;
  if (the.on_tmpfs) {
    NEEDS(need(is_tmpfs("/dev/shm"), "a tmpfs at /dev/shm"));
    directory = "/dev/shm/piecesplit-order-XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
  }
  write_file("pack_01.bin", "first");
  write_file("pack_02.bin", "second");
  std::vector<std::string> args = {"pack.bin", path("pack_01.bin"), path("pack_02.bin")};
  if (the.on_tmpfs) args[0] = directory + "/pack.bin";
  if (the.replace) ASSERT_EQ(run_pack(args).status, 0);
  std::vector<std::string> strace = {
      "-y", "-e",
      "trace=openat,close,write,pwrite64,fchown,fchmod,fsetxattr,fremovexattr,utimensat,fsync,"
      "linkat,link,rename,renameat,renameat2"};
  strace.insert(strace.end(), the.inject.begin(), the.inject.end());
  const RunResult packed = run_pack(args, {}, traced(strace, path("trace.txt")));
  const std::vector<std::string> findings =
      order_findings(traced_calls(path("trace.txt")), args[0], directory);
  if (the.on_tmpfs) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  NEEDS(need(findings != std::vector<std::string>{"no unnamed file"},
             "a file system that makes unnamed files (O_TMPFILE) at " + directory));
  EXPECT_EQ(packed.status, 0) << packed.err;
  std::string all;
  for (const std::string& finding : findings) all += finding + "\n";
  if (the.finding.empty()) {
    EXPECT_TRUE(findings.empty()) << all;
  } else {
    EXPECT_NE(all.find(the.finding), std::string::npos) << all;
  }
}

const std::vector<std::string> skip_first_fsync = {"-e", "inject=fsync:retval=0:when=1"};
const std::vector<std::string> skip_second_fsync = {"-e", "inject=fsync:retval=0:when=2"};

const SyncOrderCase sync_order_cases[] = {
    {"a replace on the test directory", false, true, {}, ""},
    {"a new container on the test directory", false, false, {}, ""},
    {"a replace on tmpfs", true, true, {}, ""},
    {"a new container on tmpfs", true, false, {}, ""},
    // The check can fail: the temporary file's fsync or the directory's
    // answered without being made.
    {"without the temporary file's fsync", false, true, skip_first_fsync,
     "in place before the fsync: rename("},
    {"without the directory's fsync", false, true, skip_second_fsync,
     "its directory is not synced after the rename"},
    {"a new container without the temporary file's fsync", true, false, skip_first_fsync,
     "in place before the fsync: linkat("},
};
INSTANTIATE_TEST_SUITE_P(, PiecePackSyncOrderPosix, ::testing::ValuesIn(sync_order_cases),
                         case_name<SyncOrderCase>);

}  // namespace
