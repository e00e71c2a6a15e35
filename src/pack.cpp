#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container/piece_table.h"
#include "container_report.h"
#include "exit_status.h"
#include "own_pieces.h"
#include "piece_files.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/new_file.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// Pieces are read straight into this buffer, behind each other, and it goes
// to the container in one write when the next piece might not fit (a piece
// is read with one byte to spare).
constexpr std::size_t write_buffer_size = std::size_t{1} << 20;

// Where the pieces come from: the paths named, or the container's own piece names.
struct PieceSource {
  const std::vector<std::string>* named = nullptr;
  const CodePage* code_page = nullptr;  // how the paths are read
  PathParts parts;                      // the container's, for its own piece names
  char path[piece_path_size] = {};
  OwnPieceListing listing;  // for own pieces: what their directory names
  int gap_checked = 0;      // the missing number own_piece_after was last asked of
  int gap_found = 0;        // and its answer

  bool own() const { return named->empty(); }

  // The path of piece `number` (from 1), or null when it would be too long.
  const char* path_of(int number) {
    if (!own()) return (*named)[static_cast<std::size_t>(number) - 1].c_str();
    return make_piece_path(parts, number, path) ? path : nullptr;
  }

  // The own piece file after missing piece `missing`, 0 for none (asked
  // once: in a directory that cannot be listed, it looks at every number).
  int own_piece_after_gap(int missing) {
    if (gap_checked != missing) {
      gap_found = own_piece_after(listing, missing);
      gap_checked = missing;
    }
    return gap_found;
  }
};

// The container that is there now, if any, as it was checked.
struct Existing {
  bool present = false;
  int count = 0;
  FileSeen seen;
};

std::string own_piece_name(const PathParts& parts, int number) {
  char path[piece_path_size];
  return make_piece_path(parts, number, path) ? escape_for_message(path) : std::string();
}

// Why a file is not wholly a container, as the refusal says it.
std::string not_whole_because(const WholeContainer& check) {
  using Whole = WholeContainer::Outcome;
  switch (check.outcome) {
    case Whole::whole:
      break;
    case Whole::count_cut_short:
    case Whole::sizes_cut_short:
      return "its header is cut short";
    case Whole::negative_count:
      return negative_count_reason(check.bad_count);
    case Whole::negative_size:
      // In piecesplit's words for the same header.
      return "piece " + std::to_string(check.piece) + " has size " +
             std::to_string(check.bad_size) + ", above " + std::to_string(largest_piece);
    case Whole::data_short:
      return "its data region is " + std::to_string(check.bytes) + " byte" +
             (check.bytes == 1 ? "" : "s") + " short";
    case Whole::bytes_after:
      return "it holds " + std::to_string(check.bytes) + " byte" + (check.bytes == 1 ? "" : "s") +
             " after its last piece";
  }
  return "";
}

// Reads the start of an open file, as much as a header can take, and checks
// that the file is wholly a container; notes its size and time. Returns
// false, with errno, when it cannot be read.
bool check_file(std::FILE* stream, WholeContainer& check, FileSeen& seen) {
  std::uint64_t size = 0;
  if (!file_size(stream, size) || !last_write_time(stream, seen.modified)) return false;
  seen.size = size;
  const std::unique_ptr<unsigned char[]> start(new unsigned char[largest_header]);
  const std::size_t wanted =
      size < largest_header ? static_cast<std::size_t>(size) : largest_header;
  int error = 0;
  const std::size_t got = read_from_file(stream, start.get(), wanted, error);
  if (error != 0) {
    errno = error;
    return false;
  }
  check = check_whole_container(start.get(), got, size);
  return true;
}

// A file at the container's path is replaced only if it is wholly a
// container. A slip on the command line then cannot destroy a file, nor a
// pack drop bytes the old container held after its last piece.
bool may_replace(const char* container, Existing& existing) {
  switch (look_at_path(container).kind) {
    case PathKind::missing:
      return true;
    case PathKind::directory:
      report(container, "is a directory, not a container");
      return false;
    case PathKind::other:
      report_not_regular(container);
      return false;
    case PathKind::unreachable:  // the open below tells why
    case PathKind::regular:
      break;
  }
  const ReadStream stream(open_file_for_reading(container, existing.seen.id));
  WholeContainer check;
  if (!stream || !check_file(stream.get(), check, existing.seen)) {
    report(container, "cannot read it to see that it is a container: %s",
           system_error_text(errno).c_str());
    return false;
  }
  if (check.outcome != WholeContainer::Outcome::whole) {
    report(container, "not a container (%s): it is left as it is",
           not_whole_because(check).c_str());
    return false;
  }
  existing.present = true;
  existing.seen.present = true;
  existing.count = check.count;
  return true;
}

// Own pieces run from 1 up to the piece before `missing`: refused, with the
// reason told, when a piece file comes after it (a gap: a piece lost, or a
// link that leads nowhere), or when the container to be replaced holds
// more. Packing fewer on purpose is the named form's.
bool own_pieces_whole(const char* container, PieceSource& source, const Existing& existing,
                      int missing) {
  const int after = source.own_piece_after_gap(missing);
  const std::string missing_name = own_piece_name(source.parts, missing);
  if (after > 0) {
    report(container, "'%s' is missing, but '%s' after it is there", missing_name.c_str(),
           own_piece_name(source.parts, after).c_str());
    return false;
  }
  if (missing == 1 && !(existing.present && existing.count == 0)) {
    report(container, "'%s' does not exist", missing_name.c_str());
    return false;
  }
  if (existing.present && existing.count >= missing) {
    report(container, "it holds %d pieces, but '%s' is missing (to pack fewer, name the pieces)",
           existing.count, missing_name.c_str());
    return false;
  }
  return true;
}

// The count the container's own piece files have, from one reading of their
// directory: the numbers before the first one missing. Where that reading
// shows them refused (a gap, fewer than the container holds, none), each is
// looked at up to the first missing, and a refusal is told before anything
// is written; the packing pass checks the count again as it opens them.
// Returns -1 after a refusal.
int own_count(const char* container, PieceSource& source, const Existing& existing) {
  source.listing = list_own_pieces(source.parts);
  const PieceNumbers& numbers = source.listing.numbers;
  const bool empty_container = existing.present && existing.count == 0;
  const bool suspect = !source.listing.listed || numbers.next_after_gap > 0 ||
                       (existing.present && existing.count > numbers.run) ||
                       (numbers.run == 0 && !empty_container);
  if (!suspect) return numbers.run;
  const int last = source.listing.listed ? numbers.run : most_pieces;
  const int missing = first_missing_piece(source.parts, 1, last);
  if (missing > most_pieces) {
    report_too_many_pieces(container);
    return -1;
  }
  return own_pieces_whole(container, source, existing, missing) ? missing - 1 : -1;
}

// Whether the named pieces are all of the container's own, in its directory
// however it is spelt (./, a full path), each once: `numbers` gets each one's
// number and `names` its name without the directory.
bool all_own_pieces(const PieceSource& source, std::vector<int>& numbers,
                    std::vector<std::string>& names) {
  const std::vector<std::string>& named = *source.named;
  std::vector<bool> taken(named.size() + 1, false);
  std::vector<std::string> directories;
  const std::string home_directory = std::string(source.parts.drive) + source.parts.directory;
  // Names matched as the file system of the container's directory matches them.
  const bool loose =
      read_directory(home_directory.c_str(), 0, [](const DirectoryName&) { return false; })
          .comparison == NameComparison::loose;
  const PathParts own = loose ? folded_ascii_case(named_parts(source.parts))
                              : named_parts(source.parts);
  for (const std::string& path : named) {
    const PathParts parts = split_path(path.c_str(), *source.code_page);
    std::string name = std::string(parts.base_name) + parts.extension;
    std::string matched = name;
    if (loose) fold_ascii_case(matched);
    const int number = piece_number_of(own, matched);
    if (parts.shortened || number < 1 || static_cast<std::size_t>(number) > named.size() ||
        taken[static_cast<std::size_t>(number)])
      return false;
    taken[static_cast<std::size_t>(number)] = true;
    numbers.push_back(number);
    names.push_back(std::move(name));
    const std::string directory = std::string(parts.drive) + parts.directory;
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
      directories.push_back(directory);
  }
  FileId home;
  if (!directory_id(home_directory.c_str(), home)) return false;
  return std::all_of(directories.begin(), directories.end(), [&home](const std::string& directory) {
    FileId id;
    return directory_id(directory.c_str(), id) && same_file(id, home);
  });
}

// Whether names stand in an order a listing of them gives: by their bytes,
// by the locale's collation, or by letters and digits alone, case folded, as
// most locales' collations weigh them first (where the C library cannot load
// the locale the shell sorted with, as a static one cannot).
bool sorted_as_a_listing(const std::vector<std::string>& names) {
  const auto alphanumeric = [](const std::string& name) {
    std::string kept;
    for (const char c : name) {
      if (c >= '0' && c <= '9') kept += c;
      if (c >= 'a' && c <= 'z') kept += c;
      if (c >= 'A' && c <= 'Z') kept += static_cast<char>(c - 'A' + 'a');
    }
    return kept;
  };
  return std::is_sorted(names.begin(), names.end()) ||
         std::is_sorted(names.begin(), names.end(),
                        [](const std::string& a, const std::string& b) {
                          return std::strcoll(a.c_str(), b.c_str()) < 0;
                        }) ||
         std::is_sorted(names.begin(), names.end(),
                        [&alphanumeric](const std::string& a, const std::string& b) {
                          return alphanumeric(a) < alphanumeric(b);
                        });
}

// Named pieces that are all of the container's own, in the order a listing
// of their names gives where that is not the order of their numbers (a
// shell glob past piece 99: _10, _100, _101, _11 by bytes; _09, _100, _10 in
// a locale's collation), would be packed out of order without a word:
// refused. Any other order is the user's.
bool named_in_number_order(const char* container, PieceSource& source) {
  const std::size_t count = source.named->size();
  if (count < 100) return true;  // two digits each: every order agrees
  std::vector<int> numbers;
  std::vector<std::string> names;
  if (!all_own_pieces(source, numbers, names) || std::is_sorted(numbers.begin(), numbers.end()))
    return true;
  if (!sorted_as_a_listing(names)) return true;
  // The whole list: no own piece follows the last named.
  char next[piece_path_size];
  if (make_piece_path(source.parts, static_cast<int>(count) + 1, next) &&
      file_there(look_at_path(next)))
    return true;
  std::size_t first = 0;
  while (numbers[first] == static_cast<int>(first) + 1) ++first;
  report(container,
         "its pieces are named in name order, not number order ('%s' before '%s'): to pack "
         "them all, name none",
         escape_for_message((*source.named)[first].c_str()).c_str(),
         own_piece_name(source.parts, static_cast<int>(first) + 1).c_str());
  return false;
}

enum class Pass { done, failed, recount };

// What reading one piece came to.
enum class Step { taken, failed, ended };

// Reads piece `number` into `into`; reports what keeps it out of the
// container. `ended`: the container's own pieces end before it.
Step take_piece(const char* container, PieceSource& source, const Existing& existing, int number,
                char* into, FileRead& piece) {
  const char* path = source.path_of(number);
  if (path == nullptr) {
    report_path_too_long(container, number);
    return Step::failed;
  }
  piece = read_whole_file(path, into, static_cast<std::size_t>(largest_piece));
  switch (piece.outcome) {
    case FileReadOutcome::read:
      if (existing.present && same_file(piece.id, existing.seen.id)) {
        report_is_container(path);
        return Step::failed;
      }
      return Step::taken;
    case FileReadOutcome::missing:
      if (source.own()) return Step::ended;
      report(path, "cannot open piece: %s", system_error_text(piece.error).c_str());
      return Step::failed;
    case FileReadOutcome::cannot_open:
      report(path, "cannot open piece: %s", system_error_text(piece.error).c_str());
      return Step::failed;
    case FileReadOutcome::failed:
      report(path, "cannot read piece: %s", system_error_text(piece.error).c_str());
      return Step::failed;
    case FileReadOutcome::not_regular:
      report_not_regular(path);
      return Step::failed;
    case FileReadOutcome::too_large:
      report(path, "holds %llu bytes, more than a piece can (%d)",
             static_cast<unsigned long long>(piece.file_size), largest_piece);
      return Step::failed;
    case FileReadOutcome::changed:
      report(path, "changed while it was read (its size says %llu bytes)",
             static_cast<unsigned long long>(piece.file_size));
      return Step::failed;
  }
  return Step::failed;
}

// For own pieces: the number after the last must be no file. Returns the
// count the files have, `count` when it was right.
int own_count_after(const PieceSource& source, int count) {
  return first_missing_piece(source.parts, count + 1, most_pieces + 1) - 1;
}

void report_changed(const char* container) {
  report(container, "the file there changed while the pack was made: it is left as it is");
}

// What kept the new container out of place, in the refusal's words.
void report_not_in_place(const char* container, const Commit& commit) {
  const std::string reason = system_error_text(commit.error);
  switch (commit.outcome) {
    case CommitOutcome::in_place:
      break;
    case CommitOutcome::failed:
      report(container, "cannot put the new container in place: %s", reason.c_str());
      break;
    case CommitOutcome::ownership_not_kept:
      report(container, "cannot keep its %s (%s): it is left as it is", commit.attribute.c_str(),
             reason.c_str());
      break;
    case CommitOutcome::attribute_not_kept:
      if (commit.attribute.empty()) {
        report(container,
               "cannot list its extended attributes to keep them: %s: it is left as it is",
               reason.c_str());
      } else {
        report(container, "cannot keep its attribute %s (%s): it is left as it is",
               escape_for_message(commit.attribute.c_str()).c_str(), reason.c_str());
      }
      break;
    case CommitOutcome::read_back_differs:
      report(container, "the file system did not keep what was written: it is left as it is");
      break;
    case CommitOutcome::changed:
      report_changed(container);
      break;
    case CommitOutcome::appeared:
      report(container, "a file appeared there while the pack was made: it is left as it is");
      break;
    case CommitOutcome::kept_apart:
      report(container,
             "the old container is gone and the new one cannot be put in its place (%s): it is "
             "kept as '%s'",
             reason.c_str(), escape_for_message(commit.temporary.c_str()).c_str());
      break;
  }
}

// What a container in place did not get: its time (status 2), a sync of
// its directory (a warning where it cannot be opened, status 2 where the
// sync fails). Returns the status.
int report_in_place(const char* container, const Commit& commit) {
  int status = exit_done;
  if (commit.time_error != 0) {
    report(container, "cannot set time: %s: the new container is in place",
           system_error_text(commit.time_error).c_str());
    status = exit_fault;
  }
  // A directory the user may write but not read (mode 333): the container
  // is whole and synced, only its rename may not survive a crash.
  if (commit.directory_open_error != 0) {
    warn(
        "'%s': the new container is in place, but may not survive a crash: its directory "
        "cannot be opened to be synced: %s",
        escape_for_message(container).c_str(),
        system_error_text(commit.directory_open_error).c_str());
  }
  if (commit.half_way_error != 0) {
    warn(
        "'%s': the new container is in place, but without the old one's security, streams "
        "and creation time: the replace failed half way (%s)",
        escape_for_message(container).c_str(), system_error_text(commit.half_way_error).c_str());
  }
  if (commit.directory_sync_error != 0) {
    report(container,
           "the new container is in place, but may not survive a crash: its directory "
           "cannot be synced: %s",
           system_error_text(commit.directory_sync_error).c_str());
    status = exit_fault;
  }
  return status;
}

// The commit's outcome told; returns the status it gives.
int report_commit(const char* container, const Commit& commit) {
  if (commit.outcome == CommitOutcome::in_place) return report_in_place(container, commit);
  report_not_in_place(container, commit);
  return exit_fault;
}

// An interrupt that came while the container was put in place ends the run
// now, saying which container is there.
void end_if_interrupted(const char* container, const Commit& commit) {
  if (!interrupted()) return;
  if (commit.outcome != CommitOutcome::kept_apart) {
    report(container, "interrupted: %s",
           commit.outcome == CommitOutcome::in_place ? "the new container is in place"
                                                     : "the old container is as it was");
  }
  end_interrupted();
}

// How a pass ended: with the container in place (`status` telling how
// well), with a fault reported, or with the own pieces' count found wrong
// (`count` is the right one).
struct PassEnd {
  Pass outcome = Pass::failed;
  int count = 0;
  int status = exit_fault;
};

// The container being written: its temporary file, its header, and the
// pieces' bytes gathered in the buffer until it goes out.
struct Packing {
  const char* container;
  NewFile file;
  std::unique_ptr<unsigned char[]> header;
  std::size_t header_bytes = 0;
  bool header_written = false;  // its room at the start, to be written again
  char* buffer = nullptr;
  std::size_t filled = 0;
  FileTime latest;

  bool write_out(const void* bytes, std::size_t size) {
    return told(write_new_file(file, bytes, size));
  }
  // The buffer behind the header: the header first, its sizes as far as
  // they are known, once.
  bool write_buffer() {
    if (!header_written && !write_out(header.get(), header_bytes)) return false;
    header_written = true;
    if (!write_out(buffer, filled)) return false;
    filled = 0;
    return true;
  }
  // The whole header, once its sizes are known: at the start, where its
  // room was written already. A container that fits the buffer is written
  // front to back, with no rewrite (a FUSE FAT driver loses those).
  bool finish() {
    if (!header_written) return write_buffer();
    return write_buffer() && told(write_new_file_head(file, header.get(), header_bytes));
  }
  bool told(bool written) {
    if (!written) report(container, "write failed: %s", system_error_text(errno).c_str());
    return written;
  }
};

// Reads the pieces into the buffer behind each other, notes their sizes in
// the header and their latest time, and writes the buffer out when the next
// piece might not fit.
PassEnd pack_pieces(Packing& packing, PieceSource& source, const Existing& existing, int count) {
  for (int number = 1; number <= count; ++number) {
    FileRead piece;
    switch (take_piece(packing.container, source, existing, number, packing.buffer + packing.filled,
                       piece)) {
      case Step::taken:
        break;
      case Step::failed:
        return PassEnd{Pass::failed, count};
      case Step::ended:
        return PassEnd{Pass::recount, number - 1};
    }
    put_piece_size(packing.header.get(), number, static_cast<int>(piece.size));
    if (number == 1 || is_later(piece.modified, packing.latest)) packing.latest = piece.modified;
    packing.filled += piece.size;
    if (write_buffer_size - packing.filled <= static_cast<std::size_t>(largest_piece) &&
        !packing.write_buffer())
      return PassEnd{Pass::failed, count};
  }
  return PassEnd{Pass::done, count};
}

// For own pieces, once a pass read them: the count they have, checked
// whole. Returns the pass's end when it cannot go on to the commit.
bool own_count_checked(const Packing& packing, PieceSource& source, const Existing& existing,
                       PassEnd& end) {
  const int found = end.outcome == Pass::recount ? end.count : own_count_after(source, end.count);
  if (found > most_pieces) {
    report_too_many_pieces(packing.container);
    end.outcome = Pass::failed;
    return false;
  }
  if (!own_pieces_whole(packing.container, source, existing, found + 1)) {
    end.outcome = Pass::failed;
    return false;
  }
  if (found == end.count && end.outcome == Pass::done) return true;
  end = PassEnd{Pass::recount, found};
  return false;
}

// Writes the container of `count` pieces and puts it in place; for its own
// pieces, finds out first whether that count was right.
PassEnd pack_pass(const char* container, PieceSource& source, const Existing& existing, int count,
                  char* buffer) {
  Packing packing;
  packing.container = container;
  packing.buffer = buffer;
  switch (create_new_file(container, existing.seen, packing.file)) {
    case CreateOutcome::created:
      break;
    case CreateOutcome::failed:
      report(container, "cannot create a temporary file beside it: %s",
             system_error_text(errno).c_str());
      return PassEnd{Pass::failed, count};
    case CreateOutcome::changed:
      report_changed(container);
      return PassEnd{Pass::failed, count};
    case CreateOutcome::no_place:
      report(container, "it leads to a file no longer in any directory: it is left as it is");
      return PassEnd{Pass::failed, count};
  }
  packing.header_bytes = static_cast<std::size_t>(header_size(count));
  packing.header.reset(new unsigned char[packing.header_bytes]());
  put_piece_count(packing.header.get(), count);

  PassEnd end = pack_pieces(packing, source, existing, count);
  if (end.outcome == Pass::failed) return end;
  if (source.own() && !own_count_checked(packing, source, existing, end)) return end;
  if (!packing.finish()) return PassEnd{Pass::failed, count};
  const Commit commit = commit_new_file(packing.file, existing.seen, packing.latest,
                                        packing.header.get(), packing.header_bytes);
  const int status = report_commit(container, commit);
  end_if_interrupted(container, commit);
  return PassEnd{commit.outcome == CommitOutcome::in_place ? Pass::done : Pass::failed, count,
                 status};
}

// What is refused before anything is made: a path that names no file, or
// whose piece names piecesplit could not write (too long for the piece path
// field, or for a file name where the system tells: NAME_MAX), and named
// pieces in the order a glob gives past 99.
bool may_pack_into(const char* container, PieceSource& source, int count) {
  if (*container == '\0') {
    report(container, "the path is empty");
    return false;
  }
  if (source.parts.shortened) {
    report_path_too_long(container, 0);
    return false;
  }
  char longest[piece_path_size];
  if (!make_piece_path(source.parts, count, longest)) {
    report_path_too_long(container, count);
    return false;
  }
  const PathLook look = look_at_path(longest);
  if (look.kind == PathKind::unreachable && is_name_too_long(look.error)) {
    report(container, "path too long for piece names ('%s': %s)",
           escape_for_message(longest).c_str(), system_error_text(look.error).c_str());
    return false;
  }
  return source.own() || named_in_number_order(container, source);
}

}  // namespace

int pack_container(const char* container, const std::vector<std::string>& pieces,
                   const CodePage& code_page) {
  PieceSource source;
  source.named = &pieces;
  if (pieces.size() > static_cast<std::size_t>(most_pieces)) {
    report_too_many_pieces(container);
    return exit_fault;
  }
  // Whatever the form, piecesplit must be able to name the pieces again.
  source.code_page = &code_page;
  source.parts = split_path(container, code_page);
  const int named = static_cast<int>(pieces.size());
  if (!may_pack_into(container, source, source.own() ? 1 : named)) return exit_fault;
  Existing existing;
  if (!may_replace(container, existing)) return exit_fault;
  int count = named;
  if (source.own()) {
    count = own_count(container, source, existing);
    if (count < 0) return exit_fault;
    if (count > most_pieces) {
      report_too_many_pieces(container);
      return exit_fault;
    }
    if (count > 1 && !may_pack_into(container, source, count)) return exit_fault;
  }

  const std::unique_ptr<char[]> buffer(new char[write_buffer_size]);
  // Own pieces are counted again only if they changed under the first count.
  for (int pass = 0; pass < 3; ++pass) {
    const PassEnd end = pack_pass(container, source, existing, count, buffer.get());
    switch (end.outcome) {
      case Pass::done:
        return end.status;
      case Pass::failed:
        return exit_fault;
      case Pass::recount:
        count = end.count;
        break;
    }
  }
  report(container, "the piece files kept changing while they were packed");
  return exit_fault;
}
