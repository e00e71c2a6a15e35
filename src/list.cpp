#include "list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "block_reader.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "own_pieces.h"
#include "piece_files.h"
#include "piece_links.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// The container is read in blocks of this size, straight into one buffer:
// the header from the first (one block holds the largest), and where the
// data region is read through, its bytes, never held: only their count
// matters.
constexpr std::size_t block_size = largest_header;
char block[block_size];

// The listing's writes; the errno of the first that failed.
int output_error = 0;

void put(std::FILE* out, const char* text, std::size_t size) {
  if (!write_text(out, text, size) && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

void put(std::FILE* out, const std::string& text) {
  put(out, text.data(), text.size());
}

void print(std::FILE* out, const char* format, ...) PIECESPLIT_PRINTF_FORMAT(2, 3);
void print(std::FILE* out, const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > 0) put(out, text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

// What is in the way of a piece, as the listing remarks it.
std::string remark_for(const PathLook& look, WriteOpening opening) {
  switch (opening) {
    case WriteOpening::created:
      return "";
    case WriteOpening::existing:
      return "replaces an existing file";
    case WriteOpening::refused:
      return "is the container itself: skipped";
    case WriteOpening::not_regular:
      return "not a regular file: skipped";
    case WriteOpening::dangling_link:
      return std::string("cannot be created: ") + leads_to_no_file;
    case WriteOpening::failed:
      break;
  }
  if (look.kind == PathKind::directory) return "a directory: cannot be created";
  return "cannot be created: " + system_error_text(look.create_error);
}

// A piece name as the split leaves it once it has passed it: given a file
// of its own (or made), or renamed over by a later name linked to its file.
// A later name whose links lead through it leads to that file then, not to
// the one it leads to now. What the split changed it may change again.
struct NameAfter {
  int file_of = 0;  // the piece whose file it leads to then; 0: as it is now
  int links = 0;    // by how many symbolic links
};

// What the listing looks at the pieces' paths with: the reading of their
// directory, the files the pieces before would be written to, and their
// names as the split leaves them.
struct PieceWays {
  const PieceFiles& files;
  const PieceTable& table;
  FileId container;
  RunFiles written;
  std::vector<NameAfter> after;  // by piece number
};

// The earlier piece whose file a name leads to when the split reaches it,
// and by how many symbolic links.
struct FileReached {
  int piece = 0;
  int links = 0;
};

// Where `links` symbolic links from the name of piece `number` lead to the
// name of `piece`, one the split has changed before it: the file that name
// leads to then. False where it is no earlier piece's, or not changed.
bool reached_changed_name(const PieceWays& ways, int number, int piece, int links,
                          FileReached& reached) {
  if (piece <= 0 || piece >= number) return false;
  const NameAfter& after = ways.after[static_cast<std::size_t>(piece)];
  if (after.file_of == 0) return false;
  reached.piece = after.file_of;
  reached.links = links + after.links;
  return true;
}

// Where the links from the name of piece `number` lead through (`through`,
// in order) an earlier piece's name the split has changed by then: the
// first such name decides the file they lead to. False for none.
bool reached_through_changed(const PieceWays& ways, int number,
                             const std::vector<std::string>& through, FileReached& reached) {
  for (std::size_t hop = 0; hop < through.size(); ++hop) {
    if (reached_changed_name(ways, number, piece_at_path(ways.files, through[hop]),
                             static_cast<int>(hop) + 1, reached))
      return true;
  }
  return false;
}

// How the split gives piece `number`'s name, which leads to the file of the
// earlier piece `reached`, a file of its own, told, and the names as it
// leaves them. Where its renaming is foreseen to fail (the directory may
// not be written, another user's name in a sticky one), its line, and
// status 2.
std::string shared_file_remark(PieceWays& ways, int number, const FileReached& reached,
                               const char* piece_path, const PathLook& look, int& status) {
  const int earlier = reached.piece;
  const char* earlier_path = ways.table.records[static_cast<std::size_t>(earlier) - 1].path;
  const std::string piece = "piece " + std::to_string(earlier);
  NameAfter& before = ways.after[static_cast<std::size_t>(earlier)];
  const bool changed = before.file_of != 0;
  const Sharing sharing =
      sharing_of(changed ? before.links : links_to_file(earlier_path), reached.links);
  // Its name is replaced or renamed over the earlier name, which goes then.
  int error = look.foreseen_rename_error;
  if (error == 0 && sharing == Sharing::move_to_earlier && !changed)
    error = look_at_piece(ways.files, earlier, earlier_path).foreseen_rename_error;
  if (error != 0) {
    report_file_of_earlier_piece(piece_path, error, earlier);
    status = exit_fault;
    return "is the file of " + piece + ": cannot be given one of its own: " +
           system_error_text(error);
  }
  ways.after[static_cast<std::size_t>(number)] = NameAfter{number, 0};
  if (sharing == Sharing::replace_name)
    return "replaces a link to the file of " + piece + " with a file of its own";
  before = NameAfter{earlier, reached.links};  // the links this name had
  return "replaces the link of " + piece + " with the file it leads to, and gets a file of its own";
}

// Where the file at piece `number`'s path is the one an earlier piece would
// be written to, or its links lead through a name the split gives another
// file first, how the split gives it a file of its own (above); "" where it
// is no other piece's.
std::string own_file_remark(PieceWays& ways, int number, const char* piece_path,
                            const PathLook& look, int& status) {
  const int earlier = ways.written.piece_in(look.id);
  if (earlier == 0) {
    ways.written.note(number, look.id);
    return "";
  }
  std::vector<std::string> through;
  FileReached reached{earlier, links_to_file(piece_path, &through)};
  (void)reached_through_changed(ways, number, through, reached);
  return shared_file_remark(ways, number, reached, piece_path, look, status);
}

// What piecesplit's open of a piece would meet at its path, looked at
// without opening it: what is there, and the opening it would come to.
struct ForeseenOpening {
  PathLook look;
  WriteOpening opening = WriteOpening::failed;
  bool file_there = false;  // a file is at the path
  // A link that leads to no file now, but through the path of an earlier
  // piece that the split makes or changes before it: the file there by then.
  FileReached through_link;
};

// Where a link that leads to no file now leads when the split reaches it:
// through an earlier piece's name the split changed, or to the name of an
// earlier piece the split made (matched by its directory's identity).
bool reached_by_dangling_link(const PieceWays& ways, int number, const PathLook& look,
                              FileReached& reached) {
  return reached_through_changed(ways, number, look.links_through, reached) ||
         reached_changed_name(ways, number, piece_a_link_ends_at(ways.files, look),
                              static_cast<int>(look.links_through.size()), reached);
}

ForeseenOpening foresee_opening(const PieceWays& ways, int number, const char* piece_path) {
  ForeseenOpening foreseen;
  PathLook& look = foreseen.look;
  look = look_at_piece(ways.files, number, piece_path);
  foreseen.file_there = file_there(look);
  if (look.foreseen_write_error != 0) {
    // The open would fail before it could tell the file (a read-only file system).
    look.kind = PathKind::unreachable;
    look.create_error = look.foreseen_write_error;
  }
  foreseen.opening = opening_at(look, ways.container);
  if (foreseen.opening == WriteOpening::dangling_link &&
      reached_by_dangling_link(ways, number, look, foreseen.through_link))
    foreseen.opening = WriteOpening::existing;
  return foreseen;
}

// The remark on what is in the way of a piece; where its file is an
// earlier piece's, how the split gives it one of its own, or that it cannot
// (then reported, as the split would).
std::string remark_on(PieceWays& ways, int number, const char* piece_path,
                      const ForeseenOpening& foreseen, int& status) {
  if (foreseen.through_link.piece != 0) {
    return shared_file_remark(ways, number, foreseen.through_link, piece_path, foreseen.look,
                              status);
  }
  if (foreseen.opening == WriteOpening::existing) {
    std::string remark = own_file_remark(ways, number, piece_path, foreseen.look, status);
    if (!remark.empty()) return remark;
  }
  return remark_for(foreseen.look, foreseen.opening);
}

void append_number(std::string& text, std::uint64_t value) {
  char digits[20];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The listing's columns, and a piece's row under them: its number, offset,
// size and path, and the remark on what is at the path where there is one.
// Made by hand: printf would cost as much as the listing's reading.
constexpr char listing_columns[] = "piece\toffset\tsize\tpath\n";

void append_row(std::string& line, int number, std::uint64_t offset, std::uint64_t size,
                const char* path, const std::string& remark) {
  append_number(line, static_cast<std::uint64_t>(number));
  line += '\t';
  append_number(line, offset);
  line += '\t';
  append_number(line, size);
  line += '\t';
  line += escape_for_message(path);
  if (!remark.empty()) (line += '\t') += remark;
  line += '\n';
}

// The data region: hands out the pieces' byte counts, from its length
// where that is known, else as it is read front to back.
struct DataReader {
  BlockReader& container;
  std::uint64_t start;        // the data region's offset
  std::uint64_t listed = 0;   // the bytes of whole pieces, once listed
  bool length_known = false;  // the region's length is known: it is not read
  std::uint64_t unread = 0;   // then: its bytes not yet handed out

  // Takes up to `size` bytes; returns how many were there.
  std::size_t take(std::size_t size) {
    std::size_t got = 0;
    if (length_known) {
      got = unread < size ? static_cast<std::size_t>(unread) : size;
      unread -= got;
      return got;
    }
    (void)container.ahead(size, got);
    container.skip(got);
    return got;
  }

  // The errno of a read of the region that failed; none where it is not read.
  int error() const { return length_known ? 0 : container.error(); }

  // The region's length, known without reading it: nothing is read.
  void know_length(std::uint64_t length) {
    length_known = true;
    unread = length;
  }

  // Reads to the end; returns the bytes that were left.
  std::uint64_t rest() {
    if (!length_known) return container.rest();
    const std::uint64_t left = unread;
    unread = 0;
    return left;
  }
};

// A directory much larger than the container costs more to read than the
// lookups of its pieces would: past this many names, every piece is looked up.
std::size_t listing_names_read(int count) {
  return 4 * static_cast<std::size_t>(count) + 64;
}

// The data region's length where the file's size tells it: a regular file
// whose last byte by its size is the last there is. A file in /proc or /sys
// may tell any size (most tell 0): where the size falls short of the header,
// or the bytes at its end say otherwise, the file is read through. A read
// that fails there says nothing against the size: a read error among the
// pieces' bytes is the split's to meet, as the listing reads none of them.
bool length_from_size(std::FILE* container, std::uint64_t header_bytes, std::uint64_t& length) {
  std::uint64_t size = 0;
  if (!regular_file_size(container, size) || size < header_bytes) return false;
  char end[2];
  std::size_t got = 0;
  if (read_at(container, size - 1, end, sizeof end, got) && got != 1) return false;
  length = size - header_bytes;
  return true;
}

// Whether the split leaves a file at a piece's path: the one it writes, or
// where it cannot write one (told), what is there now: the old file, or none.
bool file_after_split(const ForeseenOpening& foreseen) {
  return foreseen.opening == WriteOpening::created ||
         foreseen.opening == WriteOpening::existing || foreseen.file_there;
}

// The own piece files at the pieces' paths as the split leaves them: the
// first piece with none, and the first after it with one (0 for none).
struct PieceRun {
  int first_missing = 0;
  int there_after = 0;

  void note(int number, bool missing) {
    if (missing && first_missing == 0) first_missing = number;
    if (!missing && first_missing != 0 && there_after == 0) there_after = number;
  }
};

// The pieces, one line each, with what is in the way of each; where
// piecesplit would report, the same report. Returns false when the
// container ends inside a piece (reported, status 2): the listing stops there.
bool list_pieces(const ContainerHeader& header, const PieceFiles& files, const FileId& id,
                 const char* path, DataReader& data, std::FILE* out, int& status, PieceRun& run) {
  PieceWays ways{files, header.table, id, {}, {}};
  ways.written.reserve(static_cast<std::size_t>(header.table.count));
  ways.after.assign(static_cast<std::size_t>(header.table.count) + 1, NameAfter{});
  std::uint64_t offset = data.start;
  std::string line;
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    const std::size_t got = data.take(size);
    const ForeseenOpening foreseen = foresee_opening(ways, number, record.path);
    if (foreseen.opening == WriteOpening::created)
      ways.after[static_cast<std::size_t>(number)] = NameAfter{number, 0};
    // Where piecesplit would report the piece (and end with status 2), the same report.
    if (report_piece_opening(record.path, foreseen.opening, foreseen.look.create_error))
      status = exit_fault;
    run.note(number, !file_after_split(foreseen));
    std::string remark = remark_on(ways, number, record.path, foreseen, status);
    // The piece piecesplit would write with the bytes that are there, and stop.
    if (got < size) {
      remark += (remark.empty() ? "" : "; ") + std::string("the container ends inside it: ") +
                std::to_string(size - got) + " of " + std::to_string(size) + " bytes missing";
    }
    line.clear();
    append_row(line, number, offset, got, record.path, remark);
    put(out, line);
    offset += got;
    if (got < size) {
      report_short_piece(path, number, got, size, data.error() != 0, data.error());
      status = exit_fault;
      return false;
    }
  }
  data.listed = offset - data.start;
  return true;
}

// "N pieces, B bytes, T bytes after the last piece", reading to the end where
// the data region is read.
void list_summary(const ContainerHeader& header, DataReader& data, std::FILE* out) {
  const std::uint64_t after = data.rest();
  const int count = header.table.count;
  const std::uint64_t bytes = data.listed;
  print(out, "%d piece%s, %" PRIu64 " byte%s, %" PRIu64 " byte%s after the last piece%s\n", count,
        count == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s", after, after == 1 ? "" : "s",
        data.error() != 0 ? " (then a read error)" : "");
}

// The own piece files as piecepack's first form would take them after the
// split, told after the summary: the pieces' as the split leaves them
// (`run`), the numbers past the last as they are now. A gap (a piece file
// after a missing number) or a missing piece refuses that pack; piece files
// numbered on from the last piece (an earlier, larger split left them)
// would be packed with the rest.
void list_left_over(const PathParts& parts, int count, const PieceFiles& files, const PieceRun& run,
                    std::FILE* out) {
  int missing = run.first_missing;
  int after = run.there_after;
  char next[piece_path_size];
  if (missing == 0) {
    missing = count + 1;
    while (missing <= most_pieces + 1 && make_piece_path(parts, missing, next) &&
           piece_file_there(files, missing, next))
      ++missing;
  }
  if (after == 0) after = own_piece_after(own_pieces_in(files, parts), std::max(missing, count));
  const auto name = [&](int number) {
    return make_piece_path(parts, number, next) ? escape_for_message(next) : std::string();
  };
  std::string text;
  if (after > 0) {
    text = name(missing) + " is missing, but " + name(after) + " after it is there";
  } else if (missing > 1 && missing <= count) {
    text =
        name(missing) + " is missing, and the container holds " + std::to_string(count) + " pieces";
  } else if (missing > count + 1) {
    const int more = missing - count - 2;
    text = name(count + 1);
    if (more > 0) text += " and " + std::to_string(more) + " more after it";
    text += " left over from an earlier split: piecepack would pack ";
    put(out, text + (more > 0 ? "them too\n" : "it too\n"));
    return;
  }
  if (!text.empty()) put(out, text + ": piecepack would refuse to pack\n");
}

// Standard output must have taken the listing.
int finish_listing(std::FILE* out, int status) {
  if (!flush_text(out) && output_error == 0) output_error = errno;
  if (output_error == 0 && std::ferror(out) == 0) return status;
  // A reader that went away (a pipe into head, or more left with q) is no
  // fault of the listing.
  const int error = output_error != 0 ? output_error : EIO;
  if (error == EPIPE) return status;
  report("standard output", "write failed: %s", system_error_text(error).c_str());
  return status == exit_done ? exit_fault : status;
}

}  // namespace

int list_container(const char* path, const CodePage& code_page, std::FILE* out) {
  FileId id;
  const ReadStream container(open_file_for_reading(path, id));
  if (!container) return refuse_container(path, errno);
  return list_stream(container.get(), id, path, code_page, out);
}

int list_stream(std::FILE* container, const FileId& id, const char* path, const CodePage& code_page,
                std::FILE* out) {
  const PathParts parts = split_path(path, code_page);
  BlockReader reader(container, block, block_size);
  const ContainerHeader header = take_header(reader, parts);
  if (header.outcome != HeaderOutcome::whole) return refuse_header(path, header, parts.shortened);

  output_error = 0;
  put(out, listing_columns, sizeof listing_columns - 1);
  int status = exit_done;
  // One reading of the pieces' directory tells which piece files are there.
  const PieceFiles files = read_piece_files(parts, listing_names_read(header.table.count));
  DataReader data{reader, header_size(header.table.count)};
  std::uint64_t length = 0;
  if (length_from_size(container, data.start, length)) data.know_length(length);
  PieceRun run;
  if (list_pieces(header, files, id, path, data, out, status, run)) {
    list_summary(header, data, out);
    list_left_over(parts, header.table.count, files, run, out);
  }
  return finish_listing(out, status);
}
