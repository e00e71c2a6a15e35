#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "filetime/file_stamp.h"
#include "piece_links.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// The container is read through a buffer of its own, so that it is read in
// large blocks whatever the C library would pick.
char container_buffer[256 * 1024];

// What every piece is written with.
struct PieceWriting {
  const DosStamp* stamp = nullptr;  // the container's time, if it could be read
  FileId container;                 // no piece is written over the container
  bool pieces_exist = false;        // a piece was there already: a re-run, most likely
  const PieceTable* table = nullptr;  // the pieces' paths
  RunFiles files;                     // the files the pieces were written to

  const char* path_of(int number) const {
    return table->records[static_cast<std::size_t>(number) - 1].path;
  }
};

// An opening that failed with `error`, as the piece's report tells it.
OpenedFile failed_opening(int error) {
  OpenedFile failed;
  failed.error = error;
  return failed;
}

// Notes the file piece `number` was opened in; returns the earlier piece
// written to that very file, 0 for none.
int earlier_piece_in(PieceWriting& writing, int number, const OpenedFile& piece) {
  if (piece.opening == WriteOpening::created) {
    writing.files.note_unknown(number);  // a new file: none other is it, until looked up
    return 0;
  }
  if (piece.opening != WriteOpening::existing) return 0;
  // The first file that was there: the new files before it are looked up
  // once, as a later name may be a link to one of them.
  writing.files.learn_unknown(
      [&writing](int earlier) { return writing.path_of(earlier); });
  const int earlier = writing.files.piece_in(piece.id);
  if (earlier == 0) writing.files.note(number, piece.id);
  return earlier;
}

// Opens the file of piece `number` for writing. Where its name leads to the
// file an earlier piece was written to, the piece gets a file of its own
// there (sharing_of), and the earlier one keeps its bytes; where that
// cannot be done, the opening failed.
OpenedFile open_piece(PieceWriting& writing, int number, const char* path) {
  OpenedFile piece = open_file_for_writing(path, writing.container, writing.pieces_exist);
  // Once one piece was there, the others most likely are too.
  if (piece.opening == WriteOpening::existing) writing.pieces_exist = true;
  const int earlier = earlier_piece_in(writing, number, piece);
  if (earlier == 0) return piece;
  (void)std::fclose(piece.stream);
  const char* earlier_path = writing.path_of(earlier);
  int error = 0;
  const bool apart = sharing_of(links_to_file(earlier_path), links_to_file(path)) ==
                             Sharing::move_to_earlier
                         ? rename_name(path, earlier_path, error)
                         : replace_with_empty_file(path, error);
  if (!apart) return failed_opening(error);
  piece = open_file_for_writing(path, writing.container, false);
  if (earlier_piece_in(writing, number, piece) == 0) return piece;
  (void)std::fclose(piece.stream);  // another program made it one again meanwhile
  return failed_opening(EEXIST);
}

// Tells a piece whose write failed (errno `error`) and removes it, so that
// it cannot pass for a whole piece (piecepack refuses the gap it leaves). A
// piece reached through a symbolic link keeps the link and the file it
// leads to, with the bytes written.
void report_write_failed(const char* path, std::FILE* stream, int error) {
  int removal_error = 0;
  switch (remove_by_name(path, stream, removal_error)) {
    case Removal::removed:
      report(path, "write failed: %s: the piece is removed", system_error_text(error).c_str());
      return;
    case Removal::through_link:
      report(path,
             "write failed: %s: it is a link: the link and the file it leads to stay, with the "
             "bytes written",
             system_error_text(error).c_str());
      return;
    case Removal::failed:
      break;
  }
  report(path, "write failed: %s: it cannot be removed: %s", system_error_text(error).c_str(),
         system_error_text(removal_error).c_str());
}

// Writes one piece: opens its file (refusing anything but a regular file
// other than the container), writes its bytes in one write, cuts an existing
// file that was longer to them, stamps it when `whole` and closes it. Every
// fault is reported; returns false after one. An interrupt waits until the
// piece is done.
bool write_piece(PieceWriting& writing, int number, const char* path, const char* bytes,
                 std::size_t size, bool whole) {
  const InterruptsHeld held;
  const OpenedFile piece = open_piece(writing, number, path);
  if (report_piece_opening(path, piece.opening, piece.error)) return false;
  int write_error = 0;
  // An old file longer than the new bytes is, until it is cut, emptied or cut
  // by a signal that ends the run: new bytes never stand before old ones.
  const bool rewriting = piece.old_size > 0;
  if (rewriting) cut_if_ended(piece.stream, 0);
  const std::size_t done = write_to_file(piece.stream, bytes, size);
  if (done != size) write_error = errno;
  if (rewriting) cut_if_ended(piece.stream, done);
  // What an existing file held beyond the new bytes goes, also after a failed
  // write, so that a piece never mixes new and old bytes.
  if (piece.old_size > done && !cut_file(piece.stream, done) && write_error == 0)
    write_error = errno;
  if (rewriting) keep_if_ended();
  if (write_error != 0) {
    report_write_failed(path, piece.stream, write_error);
    (void)std::fclose(piece.stream);
    writing.files.forget(piece.id);  // removed, as a rule: another file may get its identity
    return false;
  }
  // Only a complete piece carries the container's time.
  bool stamped = true;
  if (whole && writing.stamp != nullptr && !apply_stamp(piece.stream, *writing.stamp, piece.id)) {
    report(path, "cannot set time: %s", system_error_text(errno).c_str());
    stamped = false;
  }
  if (std::fclose(piece.stream) != 0) {
    report_write_failed(path, nullptr, errno);
    writing.files.forget(piece.id);
    return false;
  }
  return stamped;
}

}  // namespace

int extract_container(const char* path, const CodePage& code_page) {
  FileId id;
  const ReadStream container(open_file_for_reading(path, id));
  if (!container) return refuse_container(path, errno);
  return extract_stream(container.get(), id, path, code_page);
}

int extract_stream(std::FILE* container, const FileId& id, const char* path,
                   const CodePage& code_page) {
  (void)std::setvbuf(container, container_buffer, _IOFBF, sizeof container_buffer);

  DosStamp stamp;
  const bool stamp_read = read_stamp(container, stamp);

  const PathParts parts = split_path(path, code_page);

  const ContainerHeader header = read_header(container, parts);
  if (header.outcome != ContainerHeader::Outcome::read)
    return refuse_header(path, header, parts.shortened);

  // A largest size of 0 still gives a usable buffer.
  const auto buffer_size = static_cast<std::size_t>(header.largest > 0 ? header.largest : 1);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return refuse_memory();

  int status = exit_done;
  PieceWriting writing;
  writing.stamp = stamp_read ? &stamp : nullptr;
  writing.container = id;
  writing.table = &header.table;
  writing.files.reserve(static_cast<std::size_t>(header.table.count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    errno = 0;
    const std::size_t got = std::fread(buffer.get(), 1, size, container);
    const int read_error = errno;
    if (!write_piece(writing, number, record.path, buffer.get(), got, got == size)) status = exit_fault;
    if (interrupted()) end_interrupted();  // after the piece in hand
    if (got < size) {
      report_short_piece(path, number, got, size, std::ferror(container) != 0, read_error);
      return exit_fault;
    }
  }
  return status;
}
