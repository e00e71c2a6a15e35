// One piece, one file: where a piece's name leads to the file an earlier
// piece of the same run was written to (a hard link between their names,
// a symbolic link from one to the other, two links to one file), the later
// piece gets a file of its own and the earlier one keeps its bytes. The
// check is made against the pieces already written, by the file's identity;
// a link to a file no other piece name leads to is written through.
// piecesplit acts on it, piecelist foretells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_id.h"

// How a later piece gets a file of its own.
enum class Sharing {
  replace_name,     // its name is replaced by a new file; the earlier piece's name keeps the file
  move_to_earlier,  // the earlier piece's name is a link: the later name, renamed over it,
                    // makes it the file itself; the later name then gets a new file
};

// How, from the links that lead from each name to the file (links_to_file):
// the earlier name keeps it, unless it reaches it by links that may pass
// through the later name (a name of its own there, or a longer chain).
Sharing sharing_of(int earlier_links, int later_links);

// The files a run's pieces were written to, by identity: a table of open
// addressing, so that noting every piece of a re-run allocates nothing a
// piece.
class RunFiles {
 public:
  // Room for the files of `count` pieces.
  void reserve(std::size_t count);
  // The piece written to the file `id`, 0 for none.
  int piece_in(const FileId& id) const;
  void note(int number, const FileId& id);
  // A file removed: its identity may come again, for another file.
  void forget(const FileId& id);
  // A piece written to a file whose identity was not told (a new file);
  // looked up by `path_of` before the next check (see learn_unknown).
  void note_unknown(int number) { unknown_.push_back(number); }
  // Looks up the files of the pieces noted unknown: `path_of(number)` gives
  // a piece's path.
  template <class PathOf>
  void learn_unknown(const PathOf& path_of);

 private:
  struct Slot {
    FileId id;
    int number = 0;  // 0: empty; -1: a file forgotten
  };
  // Where `id` is, or the first empty slot on its way.
  std::size_t slot_of(const FileId& id) const;
  std::vector<Slot> slots_;
  std::size_t taken_ = 0;  // slots not empty
  std::vector<int> unknown_;
};

// The identity of the file at a path, unknown where none can be told.
FileId file_id_at(const char* path);

template <class PathOf>
void RunFiles::learn_unknown(const PathOf& path_of) {
  for (const int number : unknown_) note(number, file_id_at(path_of(number)));
  unknown_.clear();
}
