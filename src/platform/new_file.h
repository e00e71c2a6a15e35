// A file written in full under a temporary name in its final directory and
// put in place with one rename, so that a failed or interrupted write
// leaves the file that was there as it was, and no temporary file behind.
// It replaces only the very file that was checked, and a new one goes only
// where still nothing is. A file it replaces is taken over as its owner had
// it: owner, group, permission bits and extended attributes (exactly its
// ACL) on POSIX; security, attributes and streams on Windows. A new one
// gets what creating a file there gives (a directory's default ACL, else
// the umask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_times.h"
#include "platform/files.h"

// The file at the final path as it was checked, before anything was
// written: it is replaced only while the path still holds it (the same
// file, size and last-write time). `present` false: nothing was there.
struct FileSeen {
  bool present = false;
  FileId id;
  std::uint64_t size = 0;
  FileTime modified;
};

struct NewFileState;  // each system's own

struct NewFile {
  std::unique_ptr<NewFileState> state;

  NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // discards a file not committed
};

enum class CreateOutcome {
  created,
  failed,    // errno tells why
  changed,   // the file at `path` is no longer the one seen
  no_place,  // `path` leads to the file seen, but no path names it where a
             // link says it is (/proc/self/fd of a deleted file)
};

// Creates the temporary file beside `path` (beside the file a symbolic link
// at `path` names), readable by its owner alone where it is to replace a
// file, as creating a file there gives where not. Until it is committed or
// discarded, an interrupt (SIGINT, SIGTERM, SIGHUP, unless the caller had it
// ignored; on Windows a console's Ctrl+C, Ctrl+Break or close, through
// remove_unfinished_new_file (ending.h) as the tool's clean-up) removes it
// before the process ends. On Windows it is made to go when its handle closes, so that
// not even a killed process leaves it, until the moment it is put in place.
CreateOutcome create_new_file(const char* path, const FileSeen& seen, NewFile& file);

// Appends the bytes to the temporary file; writes them at its start (the
// header, once it is known). Return false, with errno, on failure (a full
// disk is told as such, also on Windows, where the C runtime would not).
bool write_new_file(NewFile& file, const void* bytes, std::size_t size);
bool write_new_file_head(NewFile& file, const void* bytes, std::size_t size);

enum class CommitOutcome {
  in_place,               // the new file is in place (see the errors below)
  failed,                 // it is not; `error` holds the errno
  owner_not_kept,         // the replaced file's owner and group cannot be kept (`error`)
  mode_not_kept,          // its permission bits cannot be kept (`error`)
  attribute_not_kept,     // its extended attribute `attribute` cannot be kept (`error`)
  attribute_list_unread,  // the list of its extended attributes cannot be read (`error`)
  read_back_differs,      // the file system did not keep the first bytes as written
  changed,                // the final path no longer holds the file seen
  appeared,               // nothing was seen there, and now something is
  kept_apart,             // Windows: the file seen is gone (a replace that failed half way)
                          // and the new one cannot be moved to its path (`error`): it is
                          // kept, never removed, as `temporary`
};

struct Commit {
  CommitOutcome outcome = CommitOutcome::failed;
  int error = 0;
  std::string attribute;  // for attribute_not_kept: its name
  // Once in place, the errno of what did not take, 0 for none:
  int time_error = 0;            // its last-write time could not be set
  int directory_open_error = 0;  // its directory could not be opened to sync it
  int directory_sync_error = 0;  // its directory could not be synced
  int half_way_error = 0;        // Windows: a replace failed once the old file was gone, and was
                           // finished with a move: without its security, streams, creation time
  std::string temporary;  // for kept_apart: the path the new file is kept at
};

// Takes over what the replaced file had, gives the file `modified` as its
// last-write time (a time the file system cannot take does not keep it out
// of place), writes it through to the disk, reads its first `head_size`
// bytes back and compares them with `head`, and puts it in place: over the
// file seen, if the path still holds it, else where still nothing is. On
// any outcome but `in_place` and `kept_apart` the file at the final path is
// as it was; discard the new one then. On Windows an interrupt while the
// file is put in place waits until it is (ending.h: interrupted()), and
// a rename or replace refused for access or sharing is tried again for
// about a second.
Commit commit_new_file(NewFile& file, const FileSeen& seen, const FileTime& modified,
                       const void* head, std::size_t head_size);

// Closes the temporary file, if still open, and removes it.
void discard_new_file(NewFile& file);
