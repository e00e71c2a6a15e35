#include "tool_start.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "exit_status.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/ending.h"
#include "platform/system_text.h"
#include "report.h"

#if !defined(PIECESPLIT_VERSION)
#define PIECESPLIT_VERSION "unknown"
#endif
// Where the build installs the manual: 1 as NAME.txt beside the exe
// (Windows), else 0, a man page.
#if !defined(PIECESPLIT_MANUAL_AS_TEXT)
#define PIECESPLIT_MANUAL_AS_TEXT 0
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

std::string usage_line(const Tool& tool) {
  return std::string("usage: ") + tool.name + " " + tool.operands + " (piecesplit " +
         PIECESPLIT_VERSION + ")\n";
}

// Where the user finds the tool's manual: "man piecesplit", "piecesplit.txt".
std::string manual_of(const Tool& tool) {
  return PIECESPLIT_MANUAL_AS_TEXT ? std::string(tool.name) + ".txt"
                                   : std::string("man ") + tool.name;
}

int tell_usage(const Tool& tool) {
  const std::string usage = usage_line(tool);
  (void)std::fputs(usage.c_str(), stderr);
  return exit_no_container;
}

// An answer asked for on standard output (--help, --version): a reader that
// went away is no fault, as for a listing; any other failed write is.
int answer(const std::string& text) {
  errno = 0;
  if (write_text(stdout, text.data(), text.size()) && flush_text(stdout)) return exit_done;
  const int error = errno != 0 ? errno : EIO;
  if (error == EPIPE) return exit_done;
  report("standard output", "write failed: %s", system_error_text(error).c_str());
  return exit_fault;
}

std::string help_of(const Tool& tool) {
  const std::string manual = PIECESPLIT_MANUAL_AS_TEXT
                                 ? manual_of(tool) + ", beside " + tool.name + ".exe"
                                 : manual_of(tool);
  return usage_line(tool) + tool.about + "Manual: " + manual + "\n";
}

// What a first argument asks for when no file has its name.
enum class Asked {
  a_path,   // nothing: it is a path like any other
  help,     // --help, -h, -?, and /? on Windows
  version,  // --version
  usage,    // a switch the tool does not know: /? on POSIX, on Windows / and one or two letters
};

// By the habits of the system's programs: GNU's everywhere, and on Windows
// the slash switches of its own.
Asked asked_by(const std::string& argument, bool slash_options) {
  if (argument == "--version") return Asked::version;
  if (argument == "--help" || argument == "-h" || argument == "-?") return Asked::help;
  if (argument == "/?") return slash_options ? Asked::help : Asked::usage;
  if (!slash_options || argument.size() < 2 || argument.size() > 3 || argument[0] != '/')
    return Asked::a_path;
  const bool letters = std::all_of(argument.begin() + 1, argument.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return letters ? Asked::usage : Asked::a_path;
}

// A tool of one container names the arguments it leaves aside, and where
// the manual shows how to take many.
void warn_ignored(const Tool& tool, const std::vector<Argument>& arguments) {
  if (arguments.size() < 2) return;
  const std::string first = escape_for_message(arguments[1].path.c_str());
  const std::size_t more = arguments.size() - 2;
  const std::string others = more == 0 ? "" : " and " + std::to_string(more) + " more";
  warn("'%s'%s ignored: one container a run; see MANY CONTAINERS in %s", first.c_str(),
       others.c_str(), manual_of(tool).c_str());
}

// The answer to an option the first argument asks for, or -1 where it is a path.
int answer_option(const Tool& tool, const std::string& first, bool slash_options) {
  const Asked asked = asked_by(first, slash_options);
  if (asked == Asked::a_path) return -1;
  // An existing file by that name is a path (on Windows "-?" cannot even be one).
  const PathKind kind = look_at_path(first.c_str()).kind;
  if (kind != PathKind::missing && kind != PathKind::unreachable) return -1;
  switch (asked) {
    case Asked::help:
      return answer(help_of(tool));
    case Asked::version:
      return answer(std::string(tool.name) + " " + PIECESPLIT_VERSION + "\n");
    case Asked::usage:
    case Asked::a_path:
      break;
  }
  return tell_usage(tool);
}

int start_and_run(const Tool& tool, int argc, char** argv, int (*run)(const ToolStart&)) {
  ToolStart start;
  start.command_line = start_process(argc, argv);
  start.code_page = code_page_of(start.command_line.characters);
  std::vector<Argument>& arguments = start.command_line.arguments;
  if (arguments.empty()) return tell_usage(tool);
  if (arguments.size() > 1 && arguments.front().path == "--") {
    arguments.erase(arguments.begin());
  } else {
    const int answered =
        answer_option(tool, arguments.front().path, start.command_line.slash_options);
    if (answered >= 0) return answered;
  }
  const auto used_end = tool.all_arguments ? arguments.end() : arguments.begin() + 1;
  const auto inexact = std::find_if(arguments.begin(), used_end,
                                    [](const Argument& argument) { return !argument.exact; });
  if (inexact != used_end) return refuse_name(*inexact, start.command_line.characters.code_page);
  if (!tool.all_arguments) warn_ignored(tool, arguments);
  return run(start);
}

}  // namespace

std::vector<std::string> ToolStart::arguments_after_container() const {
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
