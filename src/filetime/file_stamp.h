// Carries the container's last-write time over to the pieces as a DosStamp:
// read once from the container's open stream, set on each piece's open
// stream. Both act on the file behind the stream, never on a path; the
// system's part (the file's time, local time) comes from platform/.
// (filetime/ may use platform/, nothing above it.)
#pragma once

#include <cstdio>

#include "filetime/dos_stamp.h"
#include "platform/file_id.h"

// Reads the stream's file's last-write time as a local DOS stamp. Returns
// false, leaving stamp as it was, when the time cannot be read (then
// `read_error` gets the errno of why; else it is 0) or lies outside 1980 to
// 2107 in local time.
bool read_stamp(std::FILE* stream, DosStamp& stamp, int& read_error);

// Writes out what the stream still holds, then sets the file's last-write
// time to the stamp, leaving its other times alone, so that closing the
// stream writes nothing after the time is set. `file` is the file's identity
// where known (which file system it is on). Returns false on failure, with
// errno telling why.
bool apply_stamp(std::FILE* stream, const DosStamp& stamp, const FileId& file);
