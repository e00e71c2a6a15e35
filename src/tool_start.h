// What every tool does first: names itself in messages, ends as refused
// memory when the C++ runtime gives up, reads its command line and, for a
// tool that takes one container, checks that there is a usable one.
#pragma once

#include "platform/process.h"

struct ToolStart {
  CommandLine command_line;
  bool ready = false;  // false: the run ends here, with `status`
  int status = 0;

  const char* container() const { return command_line.arguments.front().path.c_str(); }
};

// For piecesplit and piecelist: without an argument the run ends with status
// 1 and nothing said; a name the code page cannot hold is refused.
ToolStart start_container_tool(const char* name, int argc, char** argv);
