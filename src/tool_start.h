// What every tool does first and last: names itself in messages, reads its
// command line in the system's character set, answers --help and --version,
// checks the names it will use, runs, and ends as refused memory wherever
// memory is refused.
#pragma once

#include <string>
#include <vector>

#include "container/code_page.h"
#include "platform/process.h"

struct Tool {
  const char* name;      // "piecesplit", the start of every message
  const char* operands;  // "CONTAINER", for the usage line
  const char* about;     // what the tool does, for --help: lines, each ended by '\n'
  bool all_arguments;    // every argument is a name the run uses (else the first only)
  void (*clean_up)();    // called before the process ends where it cannot unwind; may be null
};

// What the run gets: the command line and the code page its paths are read in.
struct ToolStart {
  CommandLine command_line;
  CodePage code_page;

  const char* container() const { return command_line.arguments.front().path.c_str(); }
  // The arguments after the container's.
  std::vector<std::string> arguments_after_container() const;
};

// Starts the tool and hands what it found to `run`; returns the exit status.
// Only the first argument can be an option, and only where no file has its
// name: --help and --version are answered with status 0 (2 when standard
// output cannot take the answer); a switch the tool does not know, or no
// argument at all, gets the usage line with status 1, so that nothing is
// made of it. A first "--" ends the options and is dropped, unless it is
// the only argument. A name the code page cannot hold ends with 2; memory
// refused at any point with 3 (after the run has unwound); else the run's
// status. Arguments a tool of one container does not use are named in a
// warning. A Windows console's Ctrl+C or Ctrl+Break ends it with
// STATUS_CONTROL_C_EXIT (platform/ending.h), after `clean_up`. A failure
// in a console window of its own waits for a key at the end
// (platform/console.h).
int run_tool(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&));
