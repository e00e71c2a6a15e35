#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "block_reader.h"
#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "filetime/file_stamp.h"
#include "piece_links.h"
#include "platform/files.h"
#include "platform/ending.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// The container is read in large blocks, straight into this one.
char container_block[256 * 1024];

// What every piece is written with.
struct PieceWriting {
  const DosStamp* stamp = nullptr;    // the container's time, if it could be read
  FileId container;                   // no piece is written over the container
  bool pieces_exist = false;          // a piece was there already: a re-run, most likely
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
  writing.files.learn_unknown([&writing](int earlier) { return writing.path_of(earlier); });
  const int earlier = writing.files.piece_in(piece.id);
  if (earlier == 0) writing.files.note(number, piece.id);
  return earlier;
}

// A piece's file, opened for writing.
struct PieceOpening {
  OpenedFile file;
  // Where the opening failed and the piece's name still leads to the file
  // of an earlier piece (it could not be given one of its own): that piece.
  int file_of = 0;
};

// Gives the name `path`, which leads to the file piece `earlier` was
// written to, a file of its own (sharing_of); the errno where that fails.
int give_own_file(const PieceWriting& writing, int earlier, const char* path) {
  const char* earlier_path = writing.path_of(earlier);
  int error = 0;
  const bool apart =
      sharing_of(links_to_file(earlier_path), links_to_file(path)) == Sharing::move_to_earlier
          ? rename_name(path, earlier_path, error)
          : replace_with_empty_file(path, error);
  return apart ? 0 : error;
}

// Opens the file of piece `number` for writing. Where its name leads to the
// file an earlier piece was written to, the piece gets a file of its own
// there, and the earlier one keeps its bytes; where that cannot be done,
// the opening failed, and tells whether the name is left on that file.
PieceOpening open_piece(PieceWriting& writing, int number, const char* path) {
  PieceOpening opened;
  opened.file = open_file_for_writing(path, writing.container, writing.pieces_exist);
  // Once one piece was there, the others most likely are too.
  if (opened.file.opening == WriteOpening::existing) writing.pieces_exist = true;
  const int earlier = earlier_piece_in(writing, number, opened.file);
  if (earlier == 0) return opened;
  (void)std::fclose(opened.file.stream);
  const FileId shared = opened.file.id;
  int error = give_own_file(writing, earlier, path);
  if (error == 0) {
    opened.file = open_file_for_writing(path, writing.container, false);
    if (earlier_piece_in(writing, number, opened.file) == 0) return opened;
    (void)std::fclose(opened.file.stream);  // another program made it one again meanwhile
    error = EEXIST;
  }
  opened.file = failed_opening(error);
  // A step that failed changed nothing, as a rule: the name shows that piece.
  if (same_file(file_id_at(path), shared)) opened.file_of = earlier;
  return opened;
}

// A piece to write: its bytes, and what they are of it.
struct PieceBytes {
  int number = 0;  // from 1
  const char* path = nullptr;
  const char* bytes = nullptr;
  std::size_t got = 0;       // the bytes there are to write
  std::size_t size = 0;      // the piece's size
  bool read_failed = false;  // `got` short of `size` for a read error: not to stay
  std::string left;          // then: what is left of its file, as the read error tells it
};

// What a piece file that is not whole holds, where it cannot be removed.
std::string what_it_holds(std::size_t written, std::size_t size, bool old_bytes_after) {
  return "it holds " + std::to_string(written) + " of " + std::to_string(size) + " bytes" +
         (old_bytes_after ? ", then bytes it held before" : "");
}

// Removes a piece file that is not whole (`stream` open on it, or null
// once closed), so that it cannot pass for a whole piece (piecepack refuses
// the gap it leaves). A piece reached through a symbolic link keeps the
// link and the file it leads to, with the bytes written. Returns what is
// left, in the words that follow its reason: `named` names the piece
// ("'f_08.bin' is removed"), else it is the line's own path ("the piece is
// removed"); `bytes` is what it was given ("written", "read").
std::string remove_unwhole(const char* path, std::FILE* stream, bool named, const char* bytes,
                           const std::string& held) {
  const std::string piece = named ? "'" + escape_for_message(path) + "' " : std::string();
  int removal_error = 0;
  switch (remove_by_name(path, stream, removal_error)) {
    case Removal::removed:
      return named ? piece + "is removed" : "the piece is removed";
    case Removal::through_link:
      return (named ? piece + "is" : std::string("it is")) +
             " a link: the link and the file it leads to stay, with the bytes " + bytes;
    case Removal::failed:
      break;
  }
  return (named ? piece : std::string("it ")) +
         "cannot be removed: " + system_error_text(removal_error) + ": " + held;
}

// Tells a piece whose write failed (errno `error`) and removes it.
void report_write_failed(const char* path, std::FILE* stream, int error, const std::string& held) {
  report(path, "write failed: %s: %s", system_error_text(error).c_str(),
         remove_unwhole(path, stream, false, "written", held).c_str());
}

// Writes one piece: opens its file (refusing anything but a regular file
// other than the container), writes its bytes in one write, cuts an existing
// file that was longer to them, stamps it when whole and closes it; one whose
// read failed is removed instead (`piece.left` says what is left). Every
// fault of its own is reported; returns false after one. An interrupt
// waits until the piece is done.
bool write_piece(PieceWriting& writing, PieceBytes& piece) {
  const InterruptsHeld held;
  const PieceOpening opened = open_piece(writing, piece.number, piece.path);
  const OpenedFile& file = opened.file;
  if (opened.file_of != 0) {
    report_file_of_earlier_piece(piece.path, file.error, opened.file_of);
    return false;
  }
  if (report_piece_opening(piece.path, file.opening, file.error)) return false;
  int write_error = 0;
  const std::size_t done = write_to_file(file.stream, piece.bytes, piece.got);
  if (done != piece.got) write_error = errno;
  // What an existing file held beyond the new bytes goes, also after a failed
  // write, so that a piece never mixes new and old bytes.
  const bool longer = file.old_size > done;
  const bool cut = !longer || cut_file(file.stream, done);
  if (!cut && write_error == 0) write_error = errno;
  if (write_error != 0) {
    report_write_failed(piece.path, file.stream, write_error,
                        what_it_holds(done, piece.size, !cut));
    (void)std::fclose(file.stream);
    writing.files.forget(file.id);  // removed, as a rule: another file may get its identity
    return false;
  }
  if (piece.read_failed) {
    piece.left = remove_unwhole(piece.path, file.stream, true, "read",
                                what_it_holds(done, piece.size, false));
    (void)std::fclose(file.stream);
    writing.files.forget(file.id);
    return true;
  }
  // Only a complete piece carries the container's time.
  bool stamped = true;
  if (piece.got == piece.size && writing.stamp != nullptr &&
      !apply_stamp(file.stream, *writing.stamp, file.id)) {
    report(piece.path, "cannot set time: %s", system_error_text(errno).c_str());
    stamped = false;
  }
  if (std::fclose(file.stream) != 0) {
    report_write_failed(piece.path, nullptr, errno, what_it_holds(done, piece.size, false));
    writing.files.forget(file.id);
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
  int stamp_error = 0;
  const bool stamp_read = read_stamp(container, stamp, stamp_error);

  const PathParts parts = split_path(path, code_page);

  BlockReader reader(container, container_block, sizeof container_block);
  const ContainerHeader header = take_header(reader, parts);
  if (header.outcome != HeaderOutcome::whole) return refuse_header(path, header, parts.shortened);

  // A largest size of 0 still gives a usable buffer.
  const auto buffer_size = static_cast<std::size_t>(header.largest > 0 ? header.largest : 1);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return refuse_memory();

  int status = exit_done;
  // A time that cannot be held (before 1980) is no fault; one that cannot be
  // read is, though the pieces are written all the same.
  if (stamp_error != 0) {
    report(path, "cannot read its time: %s: the pieces keep the time they are written at",
           system_error_text(stamp_error).c_str());
    status = exit_fault;
  }
  PieceWriting writing;
  writing.stamp = stamp_read ? &stamp : nullptr;
  writing.container = id;
  writing.table = &header.table;
  writing.files.reserve(static_cast<std::size_t>(header.table.count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    PieceBytes piece;
    piece.number = static_cast<int>(i) + 1;
    piece.path = record.path;
    piece.bytes = buffer.get();
    piece.size = static_cast<std::size_t>(record.size);
    piece.got = reader.take(buffer.get(), piece.size);
    const int read_error = reader.error();
    piece.read_failed = piece.got < piece.size && read_error != 0;
    if (!write_piece(writing, piece)) status = exit_fault;
    if (piece.got < piece.size) {
      report_short_piece(path, static_cast<int>(i) + 1, piece.got, piece.size, piece.read_failed,
                         read_error, piece.left);
      status = exit_fault;
    }
    if (interrupted()) end_interrupted();  // after the piece in hand, told
    if (piece.got < piece.size) return exit_fault;
  }
  return status;
}
