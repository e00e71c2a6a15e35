#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "block_reader.h"
#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "filetime/file_stamp.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// The container is read in large blocks, straight into this one.
char container_block[256 * 1024];

// What every piece is written with.
struct PieceWriting {
  const DosStamp* stamp = nullptr;  // the container's time, if it could be read
  FileId container;                 // no piece is written over the container
  bool pieces_exist = false;        // a piece was there already: a re-run, most likely
};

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
bool write_piece(PieceWriting& writing, const char* path, const char* bytes, std::size_t size,
                 bool whole) {
  const InterruptsHeld held;
  const OpenedFile piece = open_file_for_writing(path, writing.container, writing.pieces_exist);
  // Once one piece was there, the others most likely are too.
  if (piece.opening == WriteOpening::existing) writing.pieces_exist = true;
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
  DosStamp stamp;
  const bool stamp_read = read_stamp(container, stamp);

  const PathParts parts = split_path(path, code_page);

  BlockReader reader(container, container_block, sizeof container_block);
  std::size_t available = 0;
  const auto* start =
      reinterpret_cast<const unsigned char*>(reader.ahead(largest_header, available));
  const ContainerHeader header = read_header(start, available, reader.error(), parts);
  if (header.outcome != ContainerHeader::Outcome::read)
    return refuse_header(path, header, parts.shortened);
  reader.skip(static_cast<std::size_t>(header_size(header.table.count)));

  // A largest size of 0 still gives a usable buffer.
  const auto buffer_size = static_cast<std::size_t>(header.largest > 0 ? header.largest : 1);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return refuse_memory();

  int status = exit_done;
  PieceWriting writing;
  writing.stamp = stamp_read ? &stamp : nullptr;
  writing.container = id;
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    const std::size_t got = reader.take(buffer.get(), size);
    if (!write_piece(writing, record.path, buffer.get(), got, got == size)) status = exit_fault;
    if (interrupted()) end_interrupted();  // after the piece in hand
    if (got < size) {
      report_short_piece(path, number, got, size, reader.error() != 0, reader.error());
      return exit_fault;
    }
  }
  return status;
}
