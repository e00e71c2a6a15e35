#include "tool_start.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "exit_status.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "report.h"

#if !defined(PIECESPLIT_VERSION)
#define PIECESPLIT_VERSION "unknown"
#endif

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

int tell_usage(const Tool& tool) {
  (void)std::fprintf(stderr, "usage: %s %s (piecesplit %s)\n", tool.name, tool.operands,
                     PIECESPLIT_VERSION);
  return exit_no_container;
}

// What a user types for help, by the habits of the system's programs.
bool looks_like_option(const std::string& argument, bool slash_options) {
  if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?") return true;
  if (!slash_options || argument.size() < 2 || argument.size() > 3 || argument[0] != '/')
    return false;
  return std::all_of(argument.begin() + 1, argument.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A tool of one container names the arguments it leaves aside.
void warn_ignored(const std::vector<Argument>& arguments) {
  if (arguments.size() < 2) return;
  const std::string first = escape_for_message(arguments[1].path.c_str());
  const std::size_t more = arguments.size() - 2;
  const std::string others = more == 0 ? "" : " and " + std::to_string(more) + " more";
  warn("'%s'%s ignored: one container a run; see \"Many containers\" in the README", first.c_str(),
       others.c_str());
}

int start_and_run(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&)) {
  ToolStart start;
  start.command_line = start_process(argc, argv);
  start.code_page = code_page_of(start.command_line.characters);
  const std::vector<Argument>& arguments = start.command_line.arguments;
  if (arguments.empty()) return tell_usage(tool);
  if (looks_like_option(arguments.front().path, start.command_line.slash_options)) {
    // No file by that name (on Windows "-?" cannot even be one).
    const PathKind kind = look_at_path(arguments.front().path.c_str()).kind;
    if (kind == PathKind::missing || kind == PathKind::unreachable) return tell_usage(tool);
  }
  const auto used_end = tool.all_arguments ? arguments.end() : arguments.begin() + 1;
  const auto inexact = std::find_if(arguments.begin(), used_end,
                                    [](const Argument& argument) { return !argument.exact; });
  if (inexact != used_end) return refuse_name(*inexact, start.command_line.characters.code_page);
  if (!tool.all_arguments) warn_ignored(arguments);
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
  int status = exit_fault;
  try {
    status = start_and_run(tool, argc, argv, run);
  } catch (const std::bad_alloc&) {
    status = refuse_memory();
  }
  // Started from Explorer, a failure's messages stay until a key is pressed.
  wait_before_the_window_closes(status);
  return status;
}
