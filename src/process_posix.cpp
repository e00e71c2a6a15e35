// On POSIX a file name is bytes: the arguments are used as they come.
#include <csignal>

#include "process.h"

CommandLine start_process(int argc, char** argv) {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  CommandLine command_line;
  for (int i = 1; i < argc; ++i) command_line.arguments.push_back({argv[i], true, argv[i]});
  return command_line;
}
