// What piecepack says of the new container once it has tried to put it in
// place: in place (and what it did not get), kept out of place and why, or
// an interrupt that came meanwhile. Told beside piecesplit's words
// (container_report.h), in the form of every message (report.h).
#pragma once

#include "platform/new_file.h"

// The file at the container's path changed while the pack was made: it is
// left as it is.
void report_changed(const char* container);

// The commit's outcome told; returns the status it gives.
int report_commit(const char* container, const Commit& commit);

// An interrupt that came while the container was put in place ends the run
// now, saying which container is there.
void end_if_interrupted(const char* container, const Commit& commit);
