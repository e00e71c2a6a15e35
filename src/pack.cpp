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
  PathParts parts;  // the container's, for its own piece names
  char path[piece_path_size] = {};

  bool own() const { return named->empty(); }

  // The path of piece `number` (from 1), or null when it would be too long.
  const char* path_of(int number) {
    if (!own()) return (*named)[static_cast<std::size_t>(number) - 1].c_str();
    return make_piece_path(parts, number, path) ? path : nullptr;
  }
};

// The container that is there now, if any.
struct Existing {
  bool present = false;
  int count = 0;
  FileId id;
};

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
      return "its piece count is negative";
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
// that the file is wholly a container. Returns false, with errno, when it
// cannot be read.
bool check_file(std::FILE* stream, WholeContainer& check) {
  std::uint64_t size = 0;
  if (!file_size(stream, size)) return false;
  const std::unique_ptr<unsigned char[]> start(new unsigned char[largest_header]);
  const std::size_t wanted =
      size < largest_header ? static_cast<std::size_t>(size) : largest_header;
  errno = 0;
  const std::size_t got = std::fread(start.get(), 1, wanted, stream);
  if (std::ferror(stream) != 0) {
    if (errno == 0) errno = EIO;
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
  const ReadStream stream(open_file_for_reading(container, existing.id));
  WholeContainer check;
  if (!stream || !check_file(stream.get(), check)) {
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
  existing.count = check.count;
  return true;
}

// The parts of the names the own pieces have in the directory: the names
// piecesplit gave them, as the system made them (Windows drops trailing dots
// and spaces: `pack.bin.` gives `pack.bin_01`, `pack.bin ` `pack_01.bin`).
PathParts parts_as_named(const PathParts& parts) {
  PathParts named = parts;
  char first[piece_path_size];
  if (!make_piece_path(parts, 1, first)) return named;
  const std::size_t dropped = std::strlen(first) - used_path_length(first);
  const std::size_t extension = std::strlen(named.extension);
  if (dropped <= extension) named.extension[extension - dropped] = '\0';
  return named;
}

// The count the container's own piece files likely have, from one reading
// of the directory: the numbers before the first one missing. The packing
// pass checks it as it opens the pieces.
int guess_own_count(const PathParts& parts) {
  const std::string directory = std::string(parts.drive) + parts.directory;
  return piece_numbers_in(parts_as_named(parts), names_in_directory(directory.c_str()),
                          most_pieces + 1)
      .run;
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
      if (existing.present && same_file(piece.id, existing.id)) {
        report_is_container(path);
        return Step::failed;
      }
      return Step::taken;
    case FileReadOutcome::missing:
      if (source.own() && (number > 1 || (existing.present && existing.count == 0)))
        return Step::ended;
      if (source.own()) {
        report(container, "'%s' does not exist", escape_for_message(path).c_str());
      } else {
        report(path, "cannot open piece: %s", system_error_text(piece.error).c_str());
      }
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
int own_count_after(PieceSource& source, int count) {
  int next = count + 1;
  for (; next <= most_pieces + 1; ++next) {
    const char* path = source.path_of(next);  // a name too long is no piece's
    if (path == nullptr || look_at_path(path).kind == PathKind::missing) break;
  }
  return next - 1;
}

bool report_commit(const char* container, const Commit& commit) {
  switch (commit.outcome) {
    case CommitOutcome::done:
      return true;
    case CommitOutcome::failed:
      report(container, "cannot put the new container in place: %s",
             system_error_text(commit.error).c_str());
      return false;
    case CommitOutcome::attribute_not_kept:
      report(container, "cannot keep its attribute %s (%s): it is left as it is",
             escape_for_message(commit.attribute.c_str()).c_str(),
             system_error_text(commit.error).c_str());
      return false;
    case CommitOutcome::time_not_kept:
      report(container, "cannot set time: %s: it is left as it is",
             system_error_text(commit.error).c_str());
      return false;
    case CommitOutcome::read_back_differs:
      report(container, "the file system did not keep what was written: it is left as it is");
      return false;
    case CommitOutcome::in_place_not_synced:
      report(container,
             "the new container is in place, but may not survive a crash: its directory "
             "cannot be synced: %s",
             system_error_text(commit.error).c_str());
      return false;
    case CommitOutcome::kept_apart:
      report(container,
             "the old container is gone and the new one cannot be put in its place (%s): it is "
             "kept as '%s'",
             system_error_text(commit.error).c_str(),
             escape_for_message(commit.temporary.c_str()).c_str());
      return false;
  }
  return false;
}

// An interrupt that came while the container was put in place (Windows)
// ends the run now, saying which container is there.
void end_if_interrupted(const char* container, const Commit& commit) {
  if (!interrupted()) return;
  const bool in_place =
      commit.outcome == CommitOutcome::done || commit.outcome == CommitOutcome::in_place_not_synced;
  if (commit.outcome != CommitOutcome::kept_apart) {
    report(container, "interrupted: %s",
           in_place ? "the new container is in place" : "the old container is as it was");
  }
  end_interrupted();
}

// How a pass ended: with the container in place, with a fault reported, or
// with the own pieces' count found wrong (`count` is the right one).
struct PassEnd {
  Pass outcome = Pass::failed;
  int count = 0;
};

// The container being written: its temporary file, its header, and the
// pieces' bytes gathered in the buffer until it goes out.
struct Packing {
  const char* container;
  NewFile file;
  std::unique_ptr<unsigned char[]> header;
  std::size_t header_bytes = 0;
  char* buffer = nullptr;
  std::size_t filled = 0;
  FileTime latest;

  bool write_out(const void* bytes, std::size_t size) {
    return told(write_new_file(file, bytes, size));
  }
  // The header, at the start, once its sizes are known.
  bool write_header() { return told(write_new_file_head(file, header.get(), header_bytes)); }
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
    if (write_buffer_size - packing.filled <= static_cast<std::size_t>(largest_piece)) {
      if (!packing.write_out(packing.buffer, packing.filled)) return PassEnd{Pass::failed, count};
      packing.filled = 0;
    }
  }
  return PassEnd{Pass::done, count};
}

// Writes the container of `count` pieces and puts it in place; for its own
// pieces, finds out first whether that count was right.
PassEnd pack_pass(const char* container, PieceSource& source, const Existing& existing, int count,
                  char* buffer) {
  Packing packing;
  packing.container = container;
  packing.buffer = buffer;
  if (!create_new_file(container, packing.file)) {
    report(container, "cannot create a temporary file beside it: %s",
           system_error_text(errno).c_str());
    return PassEnd{Pass::failed, count};
  }
  // Room for the header first; its sizes are written once they are known.
  packing.header_bytes = static_cast<std::size_t>(header_size(count));
  packing.header.reset(new unsigned char[packing.header_bytes]());
  put_piece_count(packing.header.get(), count);
  if (!packing.write_out(packing.header.get(), packing.header_bytes))
    return PassEnd{Pass::failed, count};

  const PassEnd pieces = pack_pieces(packing, source, existing, count);
  if (pieces.outcome != Pass::done) return pieces;
  if (source.own()) {
    const int found = own_count_after(source, count);
    if (found > most_pieces) {
      report_too_many_pieces(container);
      return PassEnd{Pass::failed, count};
    }
    if (found != count) return PassEnd{Pass::recount, found};
  }
  if (!packing.write_out(packing.buffer, packing.filled)) return PassEnd{Pass::failed, count};
  if (!packing.write_header()) return PassEnd{Pass::failed, count};
  const Commit commit =
      commit_new_file(packing.file, packing.latest, packing.header.get(), packing.header_bytes);
  const bool in_place = report_commit(container, commit);
  end_if_interrupted(container, commit);
  return PassEnd{in_place ? Pass::done : Pass::failed, count};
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
  source.parts = split_path(container, code_page);
  if (source.parts.shortened) {
    report_path_too_long(container, 0);
    return exit_fault;
  }
  int count = static_cast<int>(pieces.size());
  if (source.own()) {
    count = guess_own_count(source.parts);
    if (count > most_pieces) {
      report_too_many_pieces(container);
      return exit_fault;
    }
    if (count == 0) count = 1;  // piece 1 is looked for all the same
  }
  char longest[piece_path_size];
  if (!make_piece_path(source.parts, count, longest)) {
    report_path_too_long(container, count);
    return exit_fault;
  }
  Existing existing;
  if (!may_replace(container, existing)) return exit_fault;

  const std::unique_ptr<char[]> buffer(new char[write_buffer_size]);
  // Own pieces are counted again only if they changed under the first count.
  for (int pass = 0; pass < 3; ++pass) {
    const PassEnd end = pack_pass(container, source, existing, count, buffer.get());
    switch (end.outcome) {
      case Pass::done:
        return exit_done;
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
