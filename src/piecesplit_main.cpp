// piecesplit CONTAINER: writes every piece of the container to its own file.
// The first argument is always the path; there are no options.
#include "exit_status.h"
#include "extract.h"
#include "platform/process.h"
#include "report.h"

int main(int argc, char** argv) {
  set_program_name("piecesplit");
  end_as_refused_memory_on_terminate(nullptr);
  const CommandLine command_line = start_process(argc, argv);
  if (command_line.arguments.empty()) return exit_no_container;
  const Argument& container = command_line.arguments.front();
  if (!container.exact) return refuse_name(container, command_line.code_page_number);
  return extract_container(container.path.c_str(), command_line.code_page);
}
