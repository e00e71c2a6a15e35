// piecelist CONTAINER: lists the pieces piecesplit would write, where, and
// what they would replace, and writes nothing to disk. The first argument is
// always the path; there are no options.
#include <cstdio>

#include "exit_status.h"
#include "list.h"
#include "platform/process.h"
#include "report.h"

int main(int argc, char** argv) {
  set_program_name("piecelist");
  end_as_refused_memory_on_terminate(nullptr);
  const CommandLine command_line = start_process(argc, argv);
  if (command_line.arguments.empty()) return exit_no_container;
  const Argument& container = command_line.arguments.front();
  if (!container.exact) return refuse_name(container, command_line.code_page_number);
  return list_container(container.path.c_str(), command_line.code_page, stdout);
}
