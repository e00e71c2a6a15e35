// The whole run: split one container into its piece files.
#pragma once

#include <cstdio>

#include "container/code_page.h"

enum ExitStatus {
  exit_done = 0,          // every piece was written
  exit_no_container = 1,  // no argument, or the container cannot be opened
  exit_damaged = 2,       // the container is damaged or a piece could not be written
  exit_no_memory = 3,     // memory for the piece table or the copy buffer was refused
};

// Writes every piece of the container at path into its own file beside it,
// in piece order, and returns the exit status.
int extract_container(const char* path);

// The run from the open container stream on; path is the container's path,
// as the pieces' names are made from it. Exposed for tests that feed the run
// a stream of their own.
int extract_stream(std::FILE* container, const char* path, const CodePage& code_page);
