// piecepack CONTAINER [PIECE...]: packs piece files into a container, the
// way back from piecesplit. Without pieces named, the container's own piece
// files are packed. Every argument is a path (options: --help, --version, --).
#include "pack.h"
#include "platform/ending.h"
#include "tool_start.h"

namespace {

int pack(const ToolStart& start) {
  return pack_container(start.container(), start.arguments_after_container(), start.code_page);
}

}  // namespace

int main(int argc, char** argv) {
  const Tool tool{"piecepack", "CONTAINER [PIECE...]",
                  "Packs the named piece files, or else the container's own (pack_01.bin,\n"
                  "pack_02.bin, ...), into the piece container, atomically: an existing\n"
                  "container is replaced only when it is wholly one, keeping what it had.\n",
                  true, remove_unfinished_new_file};
  return run_tool(tool, argc, argv, pack);
}
