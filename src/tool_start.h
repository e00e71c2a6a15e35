// What every tool does first and last: names itself in messages, reads its
// command line in the system's character set, checks the names it will use,
// runs, and ends as refused memory wherever memory is refused.
#pragma once

#include <string>
#include <vector>

#include "container/code_page.h"
#include "platform/process.h"

struct Tool {
  const char* name;      // "piecesplit", the start of every message
  const char* operands;  // "CONTAINER", for the usage line
  bool all_arguments;    // every argument is a name the run uses (else the first only)
  void (*clean_up)();    // called before the process ends where it cannot unwind; may be null
};

// What the run gets: the command line and the code page its paths are read in.
struct ToolStart {
  CommandLine command_line;
  CodePage code_page;

  const char* container() const { return command_line.arguments.front().path.c_str(); }
  // The arguments after the container's.
  std::vector<std::string> rest() const;
};

// Starts the tool and hands what it found to `run`; returns the exit status:
// 1 with the usage line without an argument, or for a first argument that
// names no file and looks like an option (--help, -h, -?, /?; on Windows
// also / and one or two letters), so that nothing is made of it; 2 for a
// name the code page cannot hold; 3 when memory is refused at any point
// (after the run has unwound); else the run's. Arguments a tool of one
// container does not use are named in a warning.
// A Windows console's Ctrl+C or Ctrl+Break ends it with STATUS_CONTROL_C_EXIT
// (platform/interrupts.h), after `clean_up`. A failure in a console window
// of its own waits for a key at the end (platform/console.h).
int run_tool(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&));
