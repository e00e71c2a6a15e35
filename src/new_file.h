// A file written in full under a temporary name in its final directory and
// put in place with one rename, so that a failed or interrupted write
// leaves the file that was there as it was, and no temporary file behind.
#pragma once

#include <cstdio>
#include <string>

#include "files.h"

struct NewFile {
  std::FILE* stream = nullptr;  // binary, for writing, unbuffered
  std::string temp_path;
  std::string final_path;  // what the rename replaces (a symbolic link's target)
};

// Creates the temporary file beside `path` (beside the file a symbolic link
// at `path` names). Until it is committed or discarded, an interrupt
// (SIGINT, SIGTERM, SIGHUP; on Windows a console's Ctrl+C or close) removes it
// before the process ends. Returns false, with errno, on failure.
bool create_new_file(const char* path, NewFile& file);

// Writes the file through to the disk, gives it `modified` as its last-write
// time and the permission bits of the file it replaces (a new file the
// usual ones), and renames it over the final path. Returns false, with
// errno, on failure; discard it then.
bool commit_new_file(NewFile& file, const FileTime& modified);

// Closes the temporary file, if still open, and removes it.
void discard_new_file(NewFile& file);
