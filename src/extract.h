// The whole run: split one container into its piece files.
#pragma once

#include <cstdio>

#include "container/code_page.h"
#include "platform/files.h"

// Writes every piece of the container at path into its own file beside it,
// in piece order, and returns the exit status.
int extract_container(const char* path, const CodePage& code_page);

// The run from the open container stream on; path is the container's path,
// as the pieces' names are made from it, and id the container's identity, so
// that no piece is written over it. Exposed for tests that feed the run a
// stream of their own.
int extract_stream(std::FILE* container, const FileId& id, const char* path,
                   const CodePage& code_page);
