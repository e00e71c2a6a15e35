// piecesplit CONTAINER: writes every piece of the container to its own file.
// The first argument is always the path; there are no options.
#include "extract.h"
#include "tool_start.h"

int main(int argc, char** argv) {
  const ToolStart start = start_container_tool("piecesplit", argc, argv);
  if (!start.ready) return start.status;
  return extract_container(start.container(), start.command_line.code_page);
}
