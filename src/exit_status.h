// The exit statuses the tools end with.
#pragma once

enum ExitStatus {
  exit_done = 0,          // every piece was written
  exit_no_container = 1,  // no argument, or the container cannot be opened
  exit_fault = 2,         // a fault was reported: a damaged container, a piece or a pack that
                          // could not be written, a name the code page cannot hold
  exit_no_memory = 3,     // memory was refused
};
