/*
 * Puts into words what went wrong with a container or a piece, and picks the exit status where the
 * whole container is refused. The reason for a damaged header is built in one place and used both
 * when reporting it and when explaining why a file is no container, so a change of wording shows
 * in both. For pieces, a look at a path is turned into the same values a real open gives, and one
 * function reports either. Error numbers come in as arguments, since errno may have changed by the
 * time a message is made.
 */
#include "container_report.h"

#include <cerrno>
#include <cstring>

#include "exit_status.h"
#include "platform/system_text.h"
#include "report.h"

int refuse_header(const char* path, const HeaderFields& header, bool path_shortened) {
  switch (header.outcome) {
    // extract_stream calls this only for other outcomes; a whole header would print nothing and
    // still get exit_fault.
    case HeaderOutcome::whole:
      break;
    case HeaderOutcome::no_memory:
      return refuse_memory();
    case HeaderOutcome::negative_count:
      // A table of negative size, always refused: told as a damaged
      // container first, then as refused memory, whose status callers know.
      report(path, "damaged container: %s", damaged_header_reason(header).c_str());
      return refuse_memory();
    case HeaderOutcome::read_failed:
      report(path, "read error: %s", system_error_text(header.error).c_str());
      break;
    case HeaderOutcome::count_cut_short:
    case HeaderOutcome::sizes_cut_short:
    case HeaderOutcome::negative_size:
    case HeaderOutcome::data_short:
    case HeaderOutcome::bytes_after:
      report(path, "damaged container: %s", damaged_header_reason(header).c_str());
      break;
    case HeaderOutcome::path_too_long:
      // Where the path itself could not be split whole, no single piece is to blame. 0 selects
      // that wording and is free for it, as pieces count from 1.
      report_path_too_long(path, path_shortened ? 0 : header.piece);
      break;
  }
  return exit_fault;
}

std::string damaged_header_reason(const HeaderFields& header) {
  const auto bytes = [](std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
  };
  switch (header.outcome) {
    case HeaderOutcome::count_cut_short:
      return "it ends inside the piece count (" + std::to_string(header.count_bytes) +
             " of 2 bytes)";
    case HeaderOutcome::sizes_cut_short:
      return "the size table ends before the size of piece " + std::to_string(header.piece) +
             " of " + std::to_string(header.count);
    case HeaderOutcome::negative_count:
      // The outcome is named for the signed reading of the count, the message for the unsigned
      // one: the 16 bits 0x8000 are -32768 or 32768, and only the latter is "above" 32767. The
      // size message below works the same way.
      return "its piece count is " + std::to_string(header.bad_count) + ", above " +
             std::to_string(most_pieces);
    case HeaderOutcome::negative_size:
      return "piece " + std::to_string(header.piece) + " has size " +
             std::to_string(header.bad_size) + ", above " + std::to_string(largest_piece);
    case HeaderOutcome::data_short:
      return "its data region is " + bytes(header.bytes) + " short";
    case HeaderOutcome::bytes_after:
      return "it holds " + bytes(header.bytes) + " after its last piece";
    // These outcomes are no damage and give an empty reason. They are listed rather than left to a
    // default, so that compilers can warn when a new outcome is not handled.
    case HeaderOutcome::whole:
    case HeaderOutcome::read_failed:
    case HeaderOutcome::path_too_long:
    case HeaderOutcome::no_memory:
      break;
  }
  return "";
}

std::string not_a_container_reason(const HeaderFields& check) {
  if (check.outcome == HeaderOutcome::count_cut_short ||
      check.outcome == HeaderOutcome::sizes_cut_short)
    return "its header is cut short";
  // Empty for a whole header, a failed read, a path too long or refused memory, so callers have to
  // tell those by the outcome.
  return damaged_header_reason(check);
}

int refuse_container(const char* path, int error) {
  // These two get words of their own; the system's text for ENODEV speaks of a missing device, not
  // of a file of the wrong kind.
  if (error == EISDIR) {
    report(path, "is a directory");
  } else if (error == ENODEV) {
    report_not_regular(path);
  } else {
    report(path, "%s", system_error_text(error).c_str());
  }
  return exit_no_container;
}

void report_path_too_long(const char* path, int number) {
  if (number == 0) {
    // Here 260 is the most bytes of a path that are split, which has to agree with split_limit in
    // piece_path.cpp. The message below takes one off, 259, because a piece's path shares its
    // field with the terminator.
    report(path, "path too long for piece names (over %zu bytes, or a part over %zu)",
           piece_path_size, sizeof PathParts::base_name - 1);
  } else {
    report(path, "path too long for piece names (piece %d would need more than %zu bytes)", number,
           piece_path_size - 1);
  }
}

void report_too_many_pieces(const char* path) {
  report(path, "more than %d pieces", most_pieces);
}

void report_short_piece(const char* path, int number, std::size_t got, std::size_t size,
                        bool read_failed, int error, const std::string& left) {
  if (read_failed) {
    // The second ": " is printed only when `left` has text, so the line does not end in a bare
    // colon.
    report(path, "read error in piece %d: %s%s%s", number, system_error_text(error).c_str(),
           left.empty() ? "" : ": ", left.c_str());
  } else {
    // `got` must not exceed `size`, as the unsigned difference would wrap. With 60 of 100 bytes
    // there, it tells 40 of 100 missing.
    report(path, "damaged container: piece %d is cut short, %zu of %zu bytes missing", number,
           size - got, size);
  }
}

// A const pointer at namespace scope is private to its source file by default; the extern
// declaration in the header is what lets other files link to this one.
const char* const leads_to_no_file = "a symbolic link that leads to no file: not written through";

bool report_piece_opening(const char* piece_path, WriteOpening opening, int error) {
  switch (opening) {
    case WriteOpening::dangling_link:
      report(piece_path, "cannot create piece: %s", leads_to_no_file);
      return true;
    // The only openings that leave a file to write to: nothing is reported and the caller goes on
    // with the piece.
    case WriteOpening::created:
    case WriteOpening::existing:
      return false;
    case WriteOpening::failed:
      report(piece_path, "cannot create piece: %s", system_error_text(error).c_str());
      return true;
    case WriteOpening::not_regular:
      report_not_regular(piece_path);
      return true;
    case WriteOpening::refused:
      report_is_container(piece_path);
      return true;
  }
  // Reached only by a value outside the enumeration, which counts as skipped.
  return true;
}

void report_file_of_earlier_piece(const char* piece_path, int error, int earlier) {
  report(piece_path, "cannot be given a file of its own: %s: it is the file of piece %d, and holds its bytes",
         system_error_text(error).c_str(), earlier);
}

WriteOpening opening_at(const PathLook& look, const FileId& container) {
  switch (look.kind) {
    case PathKind::missing:
      return WriteOpening::created;
    case PathKind::regular:
      // Compared by file identity, not by path, so another hard link to the container is refused
      // as well.
      return same_file(look.id, container) ? WriteOpening::refused : WriteOpening::existing;
    case PathKind::other:
      return WriteOpening::not_regular;
    case PathKind::dangling_link:
      return WriteOpening::dangling_link;
    // Neither can be opened for writing. The result carries no error number, so the caller has to
    // supply one when it reports the failure.
    case PathKind::directory:
    case PathKind::unreachable:
      break;
  }
  return WriteOpening::failed;
}

void report_not_regular(const char* path) {
  report(path, "not a regular file");
}

void report_is_container(const char* path) {
  report(path, "is the container itself");
}
