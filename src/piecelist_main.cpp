// piecelist CONTAINER: lists the pieces piecesplit would write, where, and
// what they would replace, and writes nothing to disk. The first argument is
// always the path; there are no options.
#include <cstdio>

#include "list.h"
#include "tool_start.h"

int main(int argc, char** argv) {
  const ToolStart start = start_container_tool("piecelist", argc, argv);
  if (!start.ready) return start.status;
  return list_container(start.container(), start.command_line.code_page, stdout);
}
