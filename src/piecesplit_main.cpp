// piecesplit CONTAINER: writes every piece of the container to its own file.
// The first argument is always the path; there are no options.
#include "extract.h"
#include "tool_start.h"

namespace {

int split(const ToolStart& start) {
  return extract_container(start.container(), start.code_page);
}

}  // namespace

int main(int argc, char** argv) {
  const Tool tool{"piecesplit", "CONTAINER", false, nullptr};
  return run_tool(tool, argc, argv, split);
}
