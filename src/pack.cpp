#include "pack.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <algorithm>
#include <charconv>

#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "container/piece_table.h"
#include "container_report.h"
#include "exit_status.h"
#include "platform/files.h"
#include "platform/new_file.h"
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

// Why the file read from `stream` is not wholly a container (its header
// accounts for every byte of it), or null when it is; `count` gets its
// piece count. A read error is told as such and gives "".
const char* not_wholly_a_container(std::FILE* stream, const char* container, int& count,
                                   char (&because)[96]) {
  using Outcome = ContainerHeader::Outcome;
  ContainerHeader header;
  std::int16_t pieces = 0;
  std::uint64_t total = 0;
  Outcome outcome = read_piece_count(stream, header, pieces);
  for (int number = 1; outcome == Outcome::read && number <= pieces; ++number) {
    std::int16_t size = 0;
    outcome = read_piece_size(stream, header, number, size);
    total += static_cast<std::uint64_t>(size < 0 ? 0 : size);
  }
  std::uint64_t size = 0;
  switch (outcome) {
    case Outcome::count_cut_short:
    case Outcome::sizes_cut_short:
      return "its header is cut short";
    case Outcome::no_memory:
      return "its piece count is negative";
    case Outcome::size_too_large:
      (void)std::snprintf(because, sizeof because, "piece %d has a negative size", header.piece);
      return because;
    case Outcome::read_failed:
      errno = header.error;
      break;
    case Outcome::read:
    case Outcome::path_too_long:
      if (!file_size(stream, size)) break;
      count = pieces;
      const std::uint64_t needed = header_size(pieces) + total;
      if (size < needed) {
        (void)std::snprintf(because, sizeof because, "its data region is %llu bytes short",
                            static_cast<unsigned long long>(needed - size));
        return because;
      }
      if (size > needed) {
        (void)std::snprintf(because, sizeof because, "it holds %llu byte%s after its last piece",
                            static_cast<unsigned long long>(size - needed),
                            size - needed == 1 ? "" : "s");
        return because;
      }
      return nullptr;
  }
  report(container, "cannot read it to see that it is a container: %s", std::strerror(errno));
  return "";
}

// A file at the container's path is replaced only if it is wholly a
// container. A slip on the command line then cannot destroy a file, nor a
// pack drop bytes the old container held after its last piece.
bool may_replace(const char* container, Existing& existing) {
  switch (look_at_path(container, FileId{})) {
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
    case PathKind::container:    // (no container to compare with yet)
      break;
  }
  const ContainerStream stream(open_container(container, existing.id));
  if (!stream) {
    report(container, "cannot read it to see that it is a container: %s", std::strerror(errno));
    return false;
  }
  char because[96];
  const char* why = not_wholly_a_container(stream.get(), container, existing.count, because);
  if (why == nullptr) {
    existing.present = true;
    return true;
  }
  if (*why != '\0') report(container, "not a container (%s): it is left as it is", why);
  return false;
}

// The count the container's own piece files likely have, from one reading
// of the directory: the numbers before the first one missing. The packing
// pass checks it as it opens the pieces.
// The number in a piece name, written as piecesplit writes it (at least two
// digits, no more zeros in front than that), or 0.
int piece_number(const char* first, const char* last) {
  int number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last || number < 1) return 0;
  char written[8];
  const std::size_t digits =
      static_cast<std::size_t>(std::to_chars(written, written + sizeof written, number).ptr - written);
  const auto length = static_cast<std::size_t>(last - first);
  return length == std::max<std::size_t>(digits, 2) ? number : 0;
}

int guess_own_count(const PathParts& parts) {
  const std::string prefix = std::string(parts.base_name) + "_";
  const std::string suffix = parts.extension;
  const std::string directory = std::string(parts.drive) + parts.directory;
  std::vector<bool> present(most_pieces + 2, false);
  for (const std::string& name : names_in_directory(directory.c_str())) {
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const int number =
        piece_number(name.data() + prefix.size(), name.data() + name.size() - suffix.size());
    if (number >= 1 && number <= most_pieces + 1) present[static_cast<std::size_t>(number)] = true;
  }
  int count = 0;
  while (count <= most_pieces && present[static_cast<std::size_t>(count) + 1]) ++count;
  return count;
}

enum class Pass { done, failed, recount };

// What reading one piece came to.
enum class Step { taken, failed, ended };

// Reads piece `number` into `into`; reports what keeps it out of the
// container. `ended`: the container's own pieces end before it.
Step take_piece(const char* container, PieceSource& source, const Existing& existing, int number,
                char* into, PieceRead& piece) {
  const char* path = source.path_of(number);
  if (path == nullptr) {
    report_path_too_long(container, number);
    return Step::failed;
  }
  piece = read_piece_file(path, into, static_cast<std::size_t>(largest_piece));
  switch (piece.outcome) {
    case PieceReadOutcome::read:
      if (existing.present && same_file(piece.id, existing.id)) {
        report_is_container(path);
        return Step::failed;
      }
      return Step::taken;
    case PieceReadOutcome::missing:
      if (source.own() && (number > 1 || (existing.present && existing.count == 0)))
        return Step::ended;
      if (source.own()) {
        report(container, "'%s' does not exist", escape_for_message(path).c_str());
      } else {
        report(path, "cannot open piece: %s", std::strerror(piece.error));
      }
      return Step::failed;
    case PieceReadOutcome::cannot_open:
      report(path, "cannot open piece: %s", std::strerror(piece.error));
      return Step::failed;
    case PieceReadOutcome::failed:
      report(path, "cannot read piece: %s", std::strerror(piece.error));
      return Step::failed;
    case PieceReadOutcome::not_regular:
      report_not_regular(path);
      return Step::failed;
    case PieceReadOutcome::too_large:
      report(path, "holds %llu bytes, more than a piece can (%d)",
             static_cast<unsigned long long>(piece.file_size), largest_piece);
      return Step::failed;
    case PieceReadOutcome::changed:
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
    if (path == nullptr || look_at_path(path, FileId{}) == PathKind::missing) break;
  }
  return next - 1;
}

bool report_commit(const char* container, const Commit& commit) {
  switch (commit.outcome) {
    case CommitOutcome::done:
      return true;
    case CommitOutcome::failed:
      report(container, "cannot put the new container in place: %s", std::strerror(commit.error));
      return false;
    case CommitOutcome::attribute_not_kept:
      report(container, "cannot keep its attribute %s (%s): it is left as it is",
             escape_for_message(commit.attribute.c_str()).c_str(), std::strerror(commit.error));
      return false;
    case CommitOutcome::time_not_kept:
      report(container, "cannot set time: %s: it is left as it is", std::strerror(commit.error));
      return false;
    case CommitOutcome::read_back_differs:
      report(container, "the file system did not keep what was written: it is left as it is");
      return false;
    case CommitOutcome::in_place_not_synced:
      report(container,
             "the new container is in place, but may not survive a crash: its directory "
             "cannot be synced: %s",
             std::strerror(commit.error));
      return false;
  }
  return false;
}

// Writes the container of `count` pieces; for its own pieces, finds out
// whether that count was right (`count` then holds the right one).
Pass pack_pass(const char* container, PieceSource& source, const Existing& existing, int& count,
               char* buffer) {
  NewFile file;
  if (!create_new_file(container, file)) {
    report(container, "cannot create a temporary file beside it: %s", std::strerror(errno));
    return Pass::failed;
  }
  auto write_out = [&](const char* bytes, std::size_t size) {
    if (write_new_file(file, bytes, size)) return true;
    report(container, "write failed: %s", std::strerror(errno));
    return false;
  };

  // Room for the header first; its sizes are written once they are known.
  const auto header_bytes = static_cast<std::size_t>(header_size(count));
  std::unique_ptr<char[]> header(new char[header_bytes]());
  put_int16(header.get(), static_cast<std::int16_t>(count));
  if (!write_out(header.get(), header_bytes)) return Pass::failed;

  std::size_t filled = 0;
  FileTime latest;
  for (int number = 1; number <= count; ++number) {
    PieceRead piece;
    switch (take_piece(container, source, existing, number, buffer + filled, piece)) {
      case Step::taken:
        break;
      case Step::failed:
        return Pass::failed;
      case Step::ended:
        count = number - 1;
        return Pass::recount;
    }
    put_int16(header.get() + 2 * static_cast<std::size_t>(number),
              static_cast<std::int16_t>(piece.size));
    if (number == 1 || is_later(piece.modified, latest)) latest = piece.modified;
    filled += piece.size;
    if (write_buffer_size - filled <= static_cast<std::size_t>(largest_piece)) {
      if (!write_out(buffer, filled)) return Pass::failed;
      filled = 0;
    }
  }
  if (source.own()) {
    const int found = own_count_after(source, count);
    if (found > most_pieces) {
      report_too_many_pieces(container);
      return Pass::failed;
    }
    if (found != count) {
      count = found;
      return Pass::recount;
    }
  }
  if (!write_out(buffer, filled)) return Pass::failed;
  if (!write_new_file_head(file, header.get(), header_bytes)) {
    report(container, "write failed: %s", std::strerror(errno));
    return Pass::failed;
  }
  return report_commit(container, commit_new_file(file, latest, header.get(), header_bytes))
             ? Pass::done
             : Pass::failed;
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
    switch (pack_pass(container, source, existing, count, buffer.get())) {
      case Pass::done:
        return exit_done;
      case Pass::failed:
        return exit_fault;
      case Pass::recount:
        break;
    }
  }
  report(container, "the piece files kept changing while they were packed");
  return exit_fault;
}
