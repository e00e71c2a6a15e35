// The exit statuses the tools end with.
#pragma once

enum ExitStatus {
  exit_done = 0,          // every piece was written
  exit_no_container = 1,  // no argument, or the container cannot be opened
  exit_damaged = 2,       // the container is damaged or a piece could not be written
  exit_no_memory = 3,     // memory for the piece table or the copy buffer was refused
};
