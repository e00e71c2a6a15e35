// Files as the system has them: opening for reading and for writing in
// place, looking at a path, reading a small file whole, listing a
// directory. Plain verbs; what a container or a piece is, the runs decide.
// (platform/ includes nothing of the layers above it.)
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_id.h"
#include "platform/file_times.h"

// A stream that is only read, closed when it goes: closing it cannot lose
// anything.
struct ReadStreamCloser {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using ReadStream = std::unique_ptr<std::FILE, ReadStreamCloser>;

// Opens a regular file or a named pipe for binary reading; a pipe's open
// waits for its writer, as any reader's would. Anything else (missing, a
// directory, a device, a socket) gives null, with errno (EISDIR, ENODEV for
// what is no file), without reading from it and without waiting in the
// open. On success `id` is the file's identity.
std::FILE* open_file_for_reading(const char* path, FileId& id);

// How a file was opened for writing in place.
enum class WriteOpening {
  created,      // nothing was there: a new, empty file
  existing,     // an existing regular file, opened in place and not emptied
  failed,       // it cannot be opened or created; `error` holds the errno
  not_regular,  // something is there that is not a regular file (a pipe, a device)
  refused,      // the file that was to be refused, by whatever name
  // A symbolic link (or a chain of them) that leads to no file: it is not
  // written through (as cp(1) refuses to), so nothing is created.
  dangling_link,
};

struct OpenedFile {
  WriteOpening opening = WriteOpening::failed;
  std::FILE* stream = nullptr;  // binary, unbuffered, positioned at 0; null unless opened
  std::uint64_t old_size = 0;   // the size an existing file had
  FileId id;                    // an existing file's identity (unknown for a new one)
  int error = 0;
};

// Opens the file at `path` for writing without emptying it: an existing file
// is opened in place without blocking, and is kept only if it is a regular
// file other than `refuse`; a link to one is followed, a link that leads to
// no file is not (dangling_link). A new file costs one system call unless
// `expect_existing` (where files are most likely there already): then the
// careful open comes first, and a missing file is created after it.
OpenedFile open_file_for_writing(const char* path, const FileId& refuse, bool expect_existing);

// Cuts the file behind the stream to `length` bytes, after writing out what
// the stream holds. Returns false and sets errno on failure.
bool cut_file(std::FILE* stream, std::uint64_t length);

// Reads up to `size` bytes from the file behind a stream opened by
// open_file_for_reading, at its position, with the system's own read calls
// (Windows: ReadFile, so that a failure has the system's reason), as many as
// it takes: fewer than `size` only at the end of the file or where a read
// failed, whose errno `error` gets (0 at the end). Returns how many were
// read. The stream is to be read in no other way.
std::size_t read_from_file(std::FILE* stream, void* bytes, std::size_t size, int& error);

// Writes the bytes to the file behind an unbuffered stream, at its position,
// with the system's own write calls (one, as a rule), so that a failure has
// the system's reason (Windows: a full disk is told as such, where the C
// runtime would say EINVAL). Returns how many were written; fewer than
// `size` with errno set.
std::size_t write_to_file(std::FILE* stream, const void* bytes, std::size_t size);

// How much of `path` names the file the system opens or creates for it: on
// Windows a last component's trailing dots and spaces are dropped
// (`pack.bin.` and `pack.bin ` are `pack.bin`), except in a \\?\ path, which
// is taken as it is, and where nothing of the name would be left; elsewhere
// the whole path.
std::size_t used_path_length(const char* path);

// The identity of a directory ("" for the current one, "C:" for a drive's
// current one). Returns false when it is no directory or cannot be looked at.
bool directory_id(const char* directory, FileId& id);

// What is at a path, links followed.
enum class PathKind {
  missing,      // nothing (look_at_path: or a link that leads nowhere): a file would be created
  regular,      // a regular file
  directory,    // a directory
  other,        // a pipe, a device, a socket
  unreachable,  // the path cannot be looked at (a name too long)
  // A symbolic link that leads to no file (told by look_before_writing
  // only: look_at_path takes it as missing).
  dangling_link,
};

struct PathLook {
  PathKind kind = PathKind::missing;
  FileId id;  // for a regular file
  // For a directory and an unreachable path: the errno that creating a
  // file there would fail with.
  int create_error = 0;
  // For a regular file and for nothing there (a file would be created): the
  // errno that opening it for writing is foreseen to fail with, 0 for none
  // (told by look_before_writing only).
  int foreseen_write_error = 0;
  // For a name that is there (a link itself, not the file it leads to): the
  // errno that removing it, or renaming it or another name over it, is
  // foreseen to fail with, 0 for none (told by look_before_writing only).
  int foreseen_rename_error = 0;
  // For a dangling link, where its chain of links ends: the directory the
  // name it ends at would be in (unknown where it cannot be told) and that
  // name, so that a piece created there before it is reached can be told.
  FileId ends_in;
  std::string ends_at;
  // And the names its chain passes through, in order (POSIX; Windows tells
  // none): each a path, a relative link's target joined to its link's
  // directory, the last the name it ends at.
  std::vector<std::string> links_through;
};

// Looks at the path; on POSIX one system call.
PathLook look_at_path(const char* path);

// A small file read whole.
enum class FileReadOutcome {
  read,         // `size` bytes are in the buffer
  missing,      // no file at the path
  cannot_open,  // it is there but cannot be opened; `error` holds the errno
  failed,       // it cannot be read; `error` holds the errno
  not_regular,  // it is a directory, a pipe, a device, a socket
  too_large,    // it holds more than the buffer's capacity (`file_size`)
  changed,      // it read as more or fewer bytes than its size (`size` of `file_size`)
};

struct FileRead {
  FileReadOutcome outcome = FileReadOutcome::failed;
  std::size_t size = 0;
  std::uint64_t file_size = 0;
  FileTime modified;
  FileId id;
  int error = 0;
};

// Opens the file (without waiting on a pipe or a device), looks at it, reads
// it into the buffer if it is a regular file of at most `capacity` bytes, and
// closes it: open, fstat, read, close. The read asks for one byte more than
// the file's size, so that a file whose bytes are not what its size says
// (it changed since, or it is a file in /proc) is told: the buffer holds
// `capacity` + 1 bytes.
FileRead read_whole_file(const char* path, char* buffer, std::size_t capacity);

// The size of the file behind an open stream. Returns false on failure.
bool file_size(std::FILE* stream, std::uint64_t& size);

// The size of the regular file behind an open stream, as the system tells
// it; false for anything else (a pipe, a stream with no file behind it) and
// where it cannot be told.
bool regular_file_size(std::FILE* stream, std::uint64_t& size);

// Reads up to `size` bytes at `offset` of the file behind the stream in one
// read, past its buffer and without moving where the stream reads next;
// `got` fewer at the end of the file (or where the system gives fewer).
// Returns false with errno on failure.
bool read_at(std::FILE* stream, std::uint64_t offset, void* bytes, std::size_t size,
             std::size_t& got);

// A directory read once, so that many names can be told from it without a
// lookup each.

// How the file system compares a name it is asked for with those it holds.
enum class NameComparison {
  exact,  // byte for byte: on Linux ext2/3/4, tmpfs and btrfs, the directory not case-folding
  loose,  // perhaps otherwise (case, Unicode forms, 8.3 short names, trailing dots): NTFS,
          // FAT, exFAT, APFS, a case-folding directory, FUSE, a network file system, any
          // other file system, every Windows volume
};

// What the system tells of a directory, whether or not it could be read.
struct DirectoryFacts {
  bool read = false;  // every name in it was handed out: the listing is whole
  NameComparison comparison = NameComparison::loose;
  // The longest name it takes, as its file system counts (POSIX: bytes; on
  // a loose file system perhaps characters or UTF-16 units).
  std::size_t longest_name = 255;
  bool read_only = false;  // mounted read-only: nothing in it can be created or written
  // The error number that creating a file in it is known to fail with, 0
  // for none: EROFS on a read-only file system, EPERM for an immutable
  // directory (Linux; root's too), EACCES where the user running it may
  // not write it (POSIX permissions for the effective user, root's override
  // included; on Windows a directory that refuses to add a file).
  int create_error = 0;
  // Its names may be removed or replaced only by their owners, and the user
  // running it is neither root nor the directory's owner (POSIX: a sticky
  // directory, such as /tmp, of another user).
  bool keeps_others_names = false;
  // The error number that opening a name too long there fails with
  // (ENAMETOOLONG; on Windows the system's own code).
  int name_too_long_error = ENAMETOOLONG;
  std::uint64_t volume = 0;  // the device it lies on (FileId::volume)
  FileId id;                 // its identity, where the system tells it (POSIX)
};

// A name as read_directory hands it out.
struct DirectoryName {
  // As paths of the code page spell it; on Windows a name the code page
  // cannot hold exactly is spelt as near as it goes, and only its ASCII
  // head and tail are sure.
  const char* spelling = "";
  std::size_t size = 0;       // its bytes
  bool spelt_exactly = true;  // false: as near as it goes (Windows)
  // How many characters at its start, and at its end, are ASCII, as the
  // system holds the name (bytes on POSIX, UTF-16 on Windows): a whole ASCII
  // name has both equal to `size`. ASCII characters are one byte each in
  // the spelling.
  std::size_t ascii_head = 0;
  std::size_t ascii_tail = 0;
  // The name as the file system holds it: in UTF-8 where it holds
  // characters (Windows), its very bytes where it holds bytes (POSIX).
  const char* text = "";
  std::size_t text_size = 0;
};

// Reads the directory ("" for the current one) and hands each name in it to
// `take`, in no order, until `take` returns false or `most` names were
// handed out (Windows: an 8.3 short name comes after its long name and is
// not counted). The facts are learnt as well as the system tells them where
// the directory cannot be read; `read` is false unless the listing was read
// to its end.
DirectoryFacts read_directory(const char* directory, std::size_t most,
                              const std::function<bool(const DirectoryName&)>& take);

// Whether the file system of a directory takes a name (no directory in it)
// of this length.
enum class NameLength {
  fits,      // it takes it
  too_long,  // it would refuse it with ENAMETOOLONG
  unknown,   // only a lookup can tell (a file system that counts otherwise than in bytes)
};
NameLength name_length_in(const DirectoryFacts& directory, const char* name);

// Whether the system itself takes two names (no directory in them) as one
// where it compares names loosely: on Windows as its volumes do (ordinal,
// each UTF-16 unit case folded by the system's own table); elsewhere it
// offers no such comparison, and the caller folds the names itself.
enum class SystemNameMatch { same, differ, not_offered };
SystemNameMatch match_names_as_system(const std::string& a, const std::string& b);

// What opening the path for writing would meet, looked at without opening
// it: what is there, as look_at_path tells it (a symbolic link that leads to
// no file told apart, with where its chain ends), and for a regular file or
// a file that would be created (nothing is there) the error the open is
// known to fail with: EROFS on a read-only file system, EACCES where the
// user may not write the file (POSIX: its permissions for the effective
// user; Windows: the read-only attribute), EPERM for an immutable or
// append-only one (Linux), the directory's create_error where it would be
// created. For a name that is there, also the error that removing or
// replacing the name itself is known to fail with: the directory's
// create_error, EPERM for another user's name in a directory that keeps
// others' names. `directory` holds the path. On POSIX one system call
// unless the path is a link, lies on another device than the directory, or
// its mode bits do not let the user in (then access(2) tells).
PathLook look_before_writing(const char* path, const DirectoryFacts& directory);

// How many symbolic links lead from the name `path` to its file: 0 where
// the name is the file's own (a hard link is), -1 where it cannot be told.
// (Windows tells a link from a name of its own, not how many follow.)
// Where `through` is given, it gets the names the links lead through, in
// order, as PathLook::links_through has them, the file's last (Windows: none).
int links_to_file(const char* path, std::vector<std::string>* through = nullptr);

// Puts a new, empty file at the name `path` in place of what is there (a
// link is replaced itself, not the file it leads to). Returns false and
// sets `error` on failure.
bool replace_with_empty_file(const char* path, int& error);

// Renames `from` to `to` in one step, replacing the name `to` (a link
// there is replaced itself, not the file it leads to). Returns false and
// sets `error` on failure.
bool rename_name(const char* from, const char* to, int& error);

// How removing a file by its name came out.
enum class Removal {
  removed,       // the name was the file's own, and it is gone
  through_link,  // the name is a symbolic link to the file: both stay
  failed,        // it stays; `error` holds the errno
};

// Removes the file open as `stream` (null: whatever regular file is there)
// by its name `path`, unless that name is a symbolic link to it, or no
// longer names it (ENOENT).
Removal remove_by_name(const char* path, std::FILE* stream, int& error);
