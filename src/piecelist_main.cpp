// piecelist CONTAINER: lists the pieces piecesplit would write, where, and
// what they would replace, and writes nothing to disk. The first argument is
// the path (options: --help, --version, --).
#include <cstdio>

#include "list.h"
#include "tool_start.h"

namespace {

int list(const ToolStart& start) {
  return list_container(start.container(), start.code_page, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Tool tool{"piecelist", "CONTAINER",
                  "Lists the pieces of the piece container: where piecesplit would write each,\n"
                  "what it would replace, and what is wrong with a damaged container. It writes\n"
                  "nothing to disk; its status and messages are the split's.\n",
                  false, nullptr};
  return run_tool(tool, argc, argv, list);
}
