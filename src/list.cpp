#include "list.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "report.h"

namespace {

// The data region is read through in blocks of this size, straight into
// one buffer, and never held: only its byte count matters.
constexpr std::size_t block_size = std::size_t{256} * 1024;
char block[block_size];

// The stdio buffer for the header.
char container_buffer[block_size];

const char* remark_for(PathKind kind) {
  switch (kind) {
    case PathKind::missing:
      return "";
    case PathKind::regular:
      return "replaces an existing file";
    case PathKind::container:
      return "is the container itself: skipped";
    case PathKind::directory:
      return "a directory: cannot be created";
    case PathKind::other:
      return "not a regular file: skipped";
  }
  return "";
}

void append_number(std::string& text, std::uint64_t value) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

// The data region, read front to back: hands out the pieces' byte counts.
struct DataReader {
  std::FILE* container;
  // The first read takes what the stream's buffer likely still holds of its
  // block after the header, so that every later read of a whole block goes
  // straight from the file into `block`, not through the stream's buffer.
  // (Only the speed depends on the guess.)
  std::size_t next_read;
  std::uint64_t buffered = 0;  // bytes read and not yet handed out
  bool ended = false;          // end of file or a read error
  int error = 0;               // errno of a read error

  DataReader(std::FILE* stream, std::uint64_t header_size)
      : container(stream),
        next_read(block_size - static_cast<std::size_t>(header_size % block_size)) {}

  // Takes up to `size` bytes; returns how many were there.
  std::size_t take(std::size_t size) {
    while (buffered < size && !ended) fill();
    const std::size_t got = buffered < size ? static_cast<std::size_t>(buffered) : size;
    buffered -= got;
    return got;
  }

  void fill() {
    errno = 0;
    const std::size_t want = next_read;
    const std::size_t got = std::fread(block, 1, want, container);
    next_read = block_size;
    buffered += got;
    if (got < want) {
      ended = true;
      error = errno;
    }
  }

  // Reads to the end; returns the bytes that were left.
  std::uint64_t rest() {
    while (!ended) fill();
    const std::uint64_t left = buffered;
    buffered = 0;
    return left;
  }
};

}  // namespace

int list_container(const char* path, std::FILE* out) {
  const CodePage code_page = system_code_page();
  FileId id;
  const ContainerStream container(open_container(path, id));
  if (!container) return exit_no_container;
  return list_stream(container.get(), id, path, code_page, out);
}

int list_stream(std::FILE* container, const FileId& id, const char* path, const CodePage& code_page,
                std::FILE* out) {
  (void)std::setvbuf(container, container_buffer, _IOFBF, sizeof container_buffer);
  const PathParts parts = split_path(path, code_page);
  const ContainerHeader header = read_header(container, parts);
  if (header.outcome != ContainerHeader::Outcome::read)
    return refuse_header(path, header, parts.shortened);

  (void)std::fputs("piece\toffset\tsize\tpath\n", out);
  std::uint64_t offset = 2 + 2 * static_cast<std::uint64_t>(header.table.count);
  const std::uint64_t data_start = offset;
  DataReader data(container, data_start);
  int status = exit_done;
  std::string line;
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    const std::size_t got = data.take(size);
    const char* remark = remark_for(look_at_path(record.path, id));
    // Made by hand: printf would cost as much as the listing's reading.
    line.clear();
    append_number(line, static_cast<std::uint64_t>(number));
    line += '\t';
    append_number(line, offset);
    line += '\t';
    append_number(line, got);
    line += '\t';
    line += escape_for_message(record.path);
    if (*remark != '\0') (line += '\t') += remark;
    (void)std::fwrite(line.data(), 1, line.size(), out);
    offset += got;
    if (got < size) {
      // The piece piecesplit would write with the bytes that are there, and stop.
      (void)std::fprintf(out, "%sthe container ends inside it: %zu of %zu bytes missing\n",
                         *remark != '\0' ? "; " : "\t", size - got, size);
      report_short_piece(path, number, got, size, std::ferror(container) != 0, data.error);
      status = exit_damaged;
      break;
    }
    (void)std::fputc('\n', out);
  }
  if (status == exit_done) {
    const std::uint64_t after = data.rest();
    const int count = header.table.count;
    const std::uint64_t bytes = offset - data_start;
    (void)std::fprintf(
        out, "%d piece%s, %" PRIu64 " byte%s, %" PRIu64 " byte%s after the last piece%s\n", count,
        count == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s", after, after == 1 ? "" : "s",
        std::ferror(container) != 0 ? " (then a read error)" : "");
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    // A reader that went away (a pipe into head) is no fault of the listing.
    if (errno != EPIPE) report("standard output", "write failed: %s", std::strerror(errno));
    return status == exit_done ? exit_damaged : status;
  }
  return status;
}
