#include "pack.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "commit_report.h"
#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container/piece_table.h"
#include "container_report.h"
#include "exit_status.h"
#include "own_pieces.h"
#include "pack_checks.h"
#include "platform/file_times.h"
#include "platform/files.h"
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
  OwnPieceCount own_count;            // for own pieces: what their directory names
  std::vector<bool> container_named;  // by named piece: the container by its name

  // Whether piece `number` (from 1) is the container: one file by identity,
  // or named as it is where names are compared loosely.
  bool is_container(int number, const FileRead& piece, const ContainerToReplace& replaced) const {
    if (!replaced.present) return false;
    const auto index = static_cast<std::size_t>(number) - 1;
    return same_file(piece.id, replaced.seen.id) ||
           (index < container_named.size() && container_named[index]);
  }

  bool own() const { return named->empty(); }

  // The path of piece `number` (from 1), or null when it would be too long.
  const char* path_of(int number) {
    if (!own()) return (*named)[static_cast<std::size_t>(number) - 1].c_str();
    return make_piece_path(parts, number, path) ? path : nullptr;
  }
};

// What reading one piece came to.
enum class Step {
  taken,
  failed,            // reported
  own_pieces_ended,  // the container's own pieces end before it
};

// Reads piece `number` into `into`; reports what keeps it out of the container.
Step take_piece(const char* container, PieceSource& source, const ContainerToReplace& replaced,
                int number, char* into, FileRead& piece) {
  const char* path = source.path_of(number);
  if (path == nullptr) {
    report_path_too_long(container, number);
    return Step::failed;
  }
  piece = read_whole_file(path, into, static_cast<std::size_t>(largest_piece));
  switch (piece.outcome) {
    case FileReadOutcome::read:
      if (source.is_container(number, piece, replaced)) {
        report_is_container(path);
        return Step::failed;
      }
      return Step::taken;
    case FileReadOutcome::missing:
      if (source.own()) return Step::own_pieces_ended;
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

// How a pass ended.
enum class Pass {
  done,           // the container is in place
  failed,         // a fault was reported
  count_changed,  // the own pieces' count is not the one the pass was made for
};

// How a pass ended: with the container in place (`status` telling how
// well), with a fault reported, or with the own pieces' count found
// otherwise (`count` is the right one).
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
    return reported_unless(write_new_file(file, bytes, size));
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
    return write_buffer() && reported_unless(write_new_file_head(file, header.get(), header_bytes));
  }
  // A failed write told (errno); returns whether it was `written`.
  bool reported_unless(bool written) {
    if (!written) report(container, "write failed: %s", system_error_text(errno).c_str());
    return written;
  }
};

// Reads the pieces into the buffer behind each other, notes their sizes in
// the header and their latest time, and writes the buffer out when the next
// piece might not fit.
PassEnd pack_pieces(Packing& packing, PieceSource& source, const ContainerToReplace& replaced,
                    int count) {
  for (int number = 1; number <= count; ++number) {
    FileRead piece;
    switch (take_piece(packing.container, source, replaced, number, packing.buffer + packing.filled,
                       piece)) {
      case Step::taken:
        break;
      case Step::failed:
        return PassEnd{Pass::failed, count};
      case Step::own_pieces_ended:
        return PassEnd{Pass::count_changed, number - 1};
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
// whole. Returns false, with the pass's end, when it cannot go on to the commit.
bool own_count_checked(const char* container, PieceSource& source,
                       const ContainerToReplace& replaced, PassEnd& end) {
  const int found = own_count_after_pass(container, source.own_count, replaced.pieces(), end.count,
                                         end.outcome == Pass::count_changed);
  if (found < 0) {
    end.outcome = Pass::failed;
    return false;
  }
  if (found == end.count && end.outcome == Pass::done) return true;
  end = PassEnd{Pass::count_changed, found};
  return false;
}

// Makes the temporary file the container is written to; reports what keeps it from being made.
bool new_container_made(const char* container, const ContainerToReplace& replaced, NewFile& file) {
  switch (create_new_file(container, replaced.seen, file)) {
    case CreateOutcome::created:
      return true;
    case CreateOutcome::failed:
      report(container, "cannot create a temporary file beside it: %s",
             system_error_text(errno).c_str());
      return false;
    case CreateOutcome::changed:
      report_changed(container);
      return false;
    case CreateOutcome::no_place:
      report(container, "it leads to a file no longer in any directory: it is left as it is");
      return false;
  }
  return false;
}

// Writes the container of `count` pieces and puts it in place; for its own
// pieces, finds out first whether that count was right.
PassEnd pack_pass(const char* container, PieceSource& source, const ContainerToReplace& replaced,
                  int count, char* buffer) {
  Packing packing;
  packing.container = container;
  packing.buffer = buffer;
  if (!new_container_made(container, replaced, packing.file)) return PassEnd{Pass::failed, count};
  packing.header_bytes = static_cast<std::size_t>(header_size(count));
  packing.header.reset(new unsigned char[packing.header_bytes]());
  put_piece_count(packing.header.get(), count);

  PassEnd end = pack_pieces(packing, source, replaced, count);
  if (end.outcome == Pass::failed) return end;
  if (source.own() && !own_count_checked(container, source, replaced, end)) return end;
  if (!packing.finish()) return PassEnd{Pass::failed, count};
  const Commit commit = commit_new_file(packing.file, replaced.seen, packing.latest,
                                        packing.header.get(), packing.header_bytes);
  const int status = report_commit(container, commit);
  end_if_interrupted(container, commit);
  return PassEnd{commit.outcome == CommitOutcome::in_place ? Pass::done : Pass::failed, count,
                 status};
}

// The count of pieces to pack, once what is there was checked: the named
// ones, or the container's own as their directory tells them (checked
// whole, and their names as piecesplit would write them). -1 after a
// refusal.
int count_to_pack(const char* container, PieceSource& source, const ContainerToReplace& replaced,
                  const CodePage& code_page) {
  if (!source.own()) return static_cast<int>(source.named->size());
  const int count = own_count(container, source.parts, source.own_count, replaced.pieces());
  if (count < 0) return -1;
  if (count > most_pieces) {
    report_too_many_pieces(container);
    return -1;
  }
  if (count > 1 && !may_pack_into(container, source.parts, *source.named, code_page, count))
    return -1;
  return count;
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
  const int named = static_cast<int>(pieces.size());
  if (!may_pack_into(container, source.parts, pieces, code_page, source.own() ? 1 : named))
    return exit_fault;
  ContainerToReplace replaced;
  if (!may_replace(container, replaced)) return exit_fault;
  if (replaced.present)
    source.container_named = named_as_container(container, source.parts, pieces, code_page);
  int count = count_to_pack(container, source, replaced, code_page);
  if (count < 0) return exit_fault;

  const std::unique_ptr<char[]> buffer(new char[write_buffer_size]);
  // Own pieces are counted again only if they changed under the first count.
  for (int pass = 0; pass < 3; ++pass) {
    const PassEnd end = pack_pass(container, source, replaced, count, buffer.get());
    switch (end.outcome) {
      case Pass::done:
        return end.status;
      case Pass::failed:
        return exit_fault;
      case Pass::count_changed:
        count = end.count;
        break;
    }
  }
  report(container, "the piece files kept changing while they were packed");
  return exit_fault;
}
