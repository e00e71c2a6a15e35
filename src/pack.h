// The packing run: piece files back into one container, the way back from
// piecesplit.
#pragma once

#include <string>
#include <vector>

#include "container/code_page.h"

// Packs the named pieces, in order, into the container at `container`; with
// none named, the container's own piece files (the names piecesplit gives
// them, from 1 up to the first number that does not exist). The container
// is written under a temporary name and renamed into place once complete;
// an existing file there is replaced only if it reads as a container.
// Returns the exit status.
int pack_container(const char* container, const std::vector<std::string>& pieces,
                   const CodePage& code_page);
