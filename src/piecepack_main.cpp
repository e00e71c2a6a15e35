// piecepack CONTAINER [PIECE...]: packs piece files into a container, the
// way back from piecesplit. Without pieces named, the container's own piece
// files are packed. Every argument is a path; there are no options.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "exit_status.h"
#include "pack.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "report.h"

namespace {

int pack(int argc, char** argv) {
  const CommandLine command_line = start_process(argc, argv);
  if (command_line.arguments.empty()) {
    // Unlike piecesplit, which says nothing, piecepack tells how it is called.
    (void)std::fputs("usage: piecepack CONTAINER [PIECE...]\n", stderr);
    return exit_no_container;
  }
  const auto inexact = std::find_if(command_line.arguments.begin(), command_line.arguments.end(),
                                    [](const Argument& argument) { return !argument.exact; });
  if (inexact != command_line.arguments.end())
    return refuse_name(*inexact, command_line.code_page_number);
  std::vector<std::string> pieces;
  for (std::size_t i = 1; i < command_line.arguments.size(); ++i) {
    pieces.push_back(command_line.arguments[i].path);
  }
  return pack_container(command_line.arguments.front().path.c_str(), pieces,
                        command_line.code_page);
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("piecepack");
  end_as_refused_memory_on_terminate(remove_unfinished_new_file);
  // Memory refused anywhere ends the pack as it ends the other tools; a
  // temporary file goes with the unwinding.
  try {
    return pack(argc, argv);
  } catch (const std::bad_alloc&) {
    return refuse_memory();
  }
}
