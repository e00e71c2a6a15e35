#include "tool_start.h"

#include "exit_status.h"
#include "report.h"

ToolStart start_container_tool(const char* name, int argc, char** argv) {
  set_program_name(name);
  end_as_refused_memory_on_terminate(nullptr);
  ToolStart start;
  start.command_line = start_process(argc, argv);
  if (start.command_line.arguments.empty()) {
    start.status = exit_no_container;
  } else if (!start.command_line.arguments.front().exact) {
    start.status =
        refuse_name(start.command_line.arguments.front(), start.command_line.code_page_number);
  } else {
    start.ready = true;
  }
  return start;
}
