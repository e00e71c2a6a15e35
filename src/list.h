// The listing run: what piecesplit would do with a container, without
// writing anything to disk.
#pragma once

#include <cstdio>

#include "container/code_page.h"
#include "platform/files.h"

// Lists the container at path on `out`, one tab-separated line per piece
// (number, offset, size, path, and a remark on what is at that path), and
// returns the status piecesplit would end with for this container; its
// messages on standard error are piecesplit's too.
int list_container(const char* path, const CodePage& code_page, std::FILE* out);

// The listing from the open container stream on. Exposed for tests.
int list_stream(std::FILE* container, const FileId& id, const char* path, const CodePage& code_page,
                std::FILE* out);
