// Crashes a run on the crash file system (tests/crash_fs) at each of its
// requests in turn and checks every state each crash can leave.
//
// A scenario seeds a directory, names the tool and its arguments there,
// and says how the file system behaves. crash_everywhere() runs it once on
// a plain directory for the expected end, twice on the crash file system to
// count its requests (the counts must agree), then once crashed at each
// request (an even sample where there are many), and hands each state to
// the scenario's check: in the state a crash at that request leaves, and
// in each of the states a kernel that wrote back more than was synced
// could leave (see crash_fs.cpp). The counting runs' own states are those
// of a crash after the run.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

// A file as a state holds it: what a check compares.
struct FileLook {
  bool present = false;
  bool regular = false;
  std::string bytes;
  mode_t mode = 0;  // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  timespec modified{};
  std::map<std::string, std::string> xattrs;
};
FileLook look_at(const std::string& path);

// A file a state may hold, and what it is called in a finding ("the old
// container"); `look.present` false: none at all.
struct Allowed {
  std::string name;
  FileLook look;
};
// "" where `got` is one of `allowed`, else what it is instead: missing,
// empty, torn, or the bytes of one with what differs.
std::string none_of(const FileLook& got, const std::vector<Allowed>& allowed);
// The same for a file that may be one of `before` or `after` until the run
// ended with status 0, and `after` from then on.
std::string before_or_after(const FileLook& got, const std::vector<Allowed>& before,
                            const Allowed& after, bool exited_0);

// How the crash file system behaves.
struct CrashFsOptions {
  bool rename_flags = true;  // false: renameat2's flags refused (EINVAL)
  bool links = true;         // false: hard links refused (EPERM)
  bool rename_sets_time = false;
};

enum class Tool { pack, split };

struct CrashScenario {
  Tool tool = Tool::pack;
  std::vector<std::string> names;  // the tool's arguments, names in the directory
  std::function<void(const std::string& directory)> seed;
  CrashFsOptions fs;
  RunSetup setup;  // how the tool runs (under strace, to skip a call)
};

// What a check is shown: the state's directory, whether the run had ended
// with status 0 (a crash after the run; a run crashed while it ran never
// ends, whatever its process did after the refusals), and the requests the
// run made, the crashed one last.
struct CrashState {
  std::string directory;
  bool exited_0 = false;
  const std::vector<std::string>* requests = nullptr;
};
// The moment a rename onto `name` set as its time, as the requests tell it
// (--rename-sets-time); false where none did.
bool rename_time(const std::vector<std::string>& requests, const std::string& name,
                 timespec& time);
// "" where the state keeps the promise, else what is wrong.
using CrashCheck = std::function<std::string(const CrashState& state)>;

// Crash consistency cases: a fixture that mounts the crash file system.
class CrashRun : public ToolRun {
 protected:
  // Skips (fails in CI) where the crash file system cannot run.
  static Need crash_fs_available();
  // The scenario crashed at every request; returns every finding, each
  // naming its crash point and state. `reference` is the directory where
  // the scenario ran uncrashed, for the check to compare with.
  std::vector<std::string> crash_everywhere(const CrashScenario& scenario, const CrashCheck& check);
  std::string reference() const { return path("reference"); }
  // What the counting run's requests were, one line each ("9 rename 'a' to 'b'").
  std::vector<std::string> requests_;

 private:
  struct Mounted;
  RunResult run_tool(const CrashScenario& scenario, const std::string& directory);
  // One run on the crash file system, crashed at `crash_at` (0: never);
  // its states are under path("states").
  RunResult run_crashed(const CrashScenario& scenario, long long crash_at, long long& count,
                        std::vector<std::string>& requests);
};
