// piecelist CONTAINER: lists the pieces piecesplit would write, where, and
// what they would replace, and writes nothing to disk. The first argument is
// always the path; there are no options.
#include <cstdio>

#include "list.h"
#include "tool_start.h"

namespace {

int list(const ToolStart& start) {
  return list_container(start.container(), start.code_page, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Tool tool{"piecelist", "CONTAINER", false, nullptr};
  return run_tool(tool, argc, argv, list);
}
