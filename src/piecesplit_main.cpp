// piecesplit CONTAINER: writes every piece of the container to its own file.
// The first argument is the path (options: --help, --version, --).
#include "extract.h"
#include "tool_start.h"

namespace {

int split(const ToolStart& start) {
  return extract_container(start.container(), start.code_page);
}

}  // namespace

int main(int argc, char** argv) {
  const Tool tool{"piecesplit", "CONTAINER",
                  "Writes each piece of the piece container to a file of its own beside it\n"
                  "(pack.bin: pack_01.bin, pack_02.bin, ...), with the container's time.\n"
                  "piecelist shows first what it would write; piecepack packs the pieces back.\n",
                  false, nullptr};
  return run_tool(tool, argc, argv, split);
}
