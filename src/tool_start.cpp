#include "tool_start.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "exit_status.h"
#include "platform/interrupts.h"
#include "report.h"

namespace {

CodePage code_page_of(const CharacterSet& characters) {
  switch (characters.kind) {
    case CharacterSet::Kind::single_byte:
      break;
    case CharacterSet::Kind::lead_bytes:
      return lead_byte_code_page(characters.lead_ranges, sizeof characters.lead_ranges);
    case CharacterSet::Kind::locale: {
      CodePage locale;
      locale.kind = CodePage::Kind::locale;
      return locale;
    }
  }
  return single_byte_code_page();
}

int start_and_run(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&)) {
  ToolStart start;
  start.command_line = start_process(argc, argv);
  start.code_page = code_page_of(start.command_line.characters);
  const std::vector<Argument>& arguments = start.command_line.arguments;
  if (arguments.empty()) {
    if (tool.usage != nullptr) (void)std::fprintf(stderr, "%s\n", tool.usage);
    return exit_no_container;
  }
  const auto used_end = tool.all_arguments ? arguments.end() : arguments.begin() + 1;
  const auto inexact = std::find_if(arguments.begin(), used_end,
                                    [](const Argument& argument) { return !argument.exact; });
  if (inexact != used_end) return refuse_name(*inexact, start.command_line.characters.code_page);
  return run(start);
}

}  // namespace

std::vector<std::string> ToolStart::rest() const {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < command_line.arguments.size(); ++i)
    paths.push_back(command_line.arguments[i].path);
  return paths;
}

int run_tool(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&)) {
  // Before anything else: an interrupt at any moment ends with its own status.
  end_on_interrupt(tool.clean_up);
  set_program_name(tool.name);
  end_as_refused_memory_on_terminate(tool.clean_up);
  // Memory refused anywhere unwinds the run (what it made goes with it) and
  // ends the tool with status 3.
  try {
    return start_and_run(tool, argc, argv, run);
  } catch (const std::bad_alloc&) {
    return refuse_memory();
  }
}
