// A file written in full under a temporary name in its final directory and
// put in place with one rename, so that a failed or interrupted write
// leaves the file that was there as it was, and no temporary file behind.
// A file it replaces is taken over as its owner had it: owner, group,
// permission bits and extended attributes (ACLs) on POSIX; security,
// attributes and streams on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_times.h"

struct NewFileState;  // each system's own

struct NewFile {
  std::unique_ptr<NewFileState> state;

  NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // discards a file not committed
};

// Creates the temporary file beside `path` (beside the file a symbolic link
// at `path` names). Until it is committed or discarded, an interrupt
// (SIGINT, SIGTERM, SIGHUP, unless the caller had it ignored; on Windows a
// console's Ctrl+C, Ctrl+Break or close, through remove_unfinished_new_file
// as the tool's clean-up) removes it before the process ends. On Windows it
// is made to go when its handle closes, so that not even a killed process
// leaves it, until the moment it is put in place. Returns false, with
// errno, on failure.
bool create_new_file(const char* path, NewFile& file);

// Appends the bytes to the temporary file; writes them at its start (the
// header, once it is known). Return false, with errno, on failure (a full
// disk is told as such, also on Windows, where the C runtime would not).
bool write_new_file(NewFile& file, const void* bytes, std::size_t size);
bool write_new_file_head(NewFile& file, const void* bytes, std::size_t size);

enum class CommitOutcome {
  done,                 // the new file is in place
  failed,               // it is not; `error` holds the errno
  attribute_not_kept,   // the replaced file's `attribute` cannot be kept (`error`)
  read_back_differs,    // the file system did not keep the first bytes as written
  time_not_kept,        // its last-write time cannot be set (`error`)
  in_place_not_synced,  // it is in place, but its directory cannot be synced (`error`)
  kept_apart,           // Windows: the old file is gone (a replace that failed half way) and
                        // the new one cannot be moved to its path (`error`): it is kept,
                        // never removed, as `temporary`
};

struct Commit {
  CommitOutcome outcome = CommitOutcome::failed;
  int error = 0;
  std::string attribute;
  std::string temporary;  // for kept_apart: the path the new file is kept at
};

// Takes over what the replaced file had (a new file gets the permission bits
// the umask leaves), gives the file `modified` as its last-write time, reads
// its first `head_size` bytes back and compares them with `head`, writes it
// through to the disk and renames it over the final path. On any outcome
// but `done`, `in_place_not_synced` and `kept_apart` the old file is as it
// was; discard the new one then. On Windows an interrupt while the file is
// put in place waits until it is (interrupts.h: interrupted()), and a
// replace refused for access or sharing is tried again for about a second.
Commit commit_new_file(NewFile& file, const FileTime& modified, const void* head,
                       std::size_t head_size);

// Closes the temporary file, if still open, and removes it.
void discard_new_file(NewFile& file);

// Removes a temporary file not yet committed, at any moment (from a
// handler): for an end that cannot unwind.
void remove_unfinished_new_file();
