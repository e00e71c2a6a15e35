#include "list.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>

#include "container/container_header.h"
#include "container/piece_path.h"
#include "container_report.h"
#include "exit_status.h"
#include "report.h"

namespace {

struct StreamCloser {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The data region is read through in blocks of this size, straight into
// one buffer, and never held: only its byte count matters.
constexpr std::size_t block_size = 256 * 1024;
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

// The data region, read front to back: hands out the pieces' byte counts.
struct DataReader {
  std::FILE* container;
  std::uint64_t buffered = 0;  // bytes read and not yet handed out
  bool ended = false;          // end of file or a read error
  int error = 0;               // errno of a read error

  // Takes up to `size` bytes; returns how many were there.
  std::size_t take(std::size_t size) {
    while (buffered < size && !ended) fill();
    const std::size_t got = buffered < size ? static_cast<std::size_t>(buffered) : size;
    buffered -= got;
    return got;
  }

  void fill() {
    errno = 0;
    const std::size_t got = std::fread(block, 1, block_size, container);
    buffered += got;
    if (got < block_size) {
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
  const Stream container(open_container(path, id));
  if (!container) return exit_no_container;
  return list_stream(container.get(), id, path, code_page, out);
}

int list_stream(std::FILE* container, const FileId& id, const char* path,
                const CodePage& code_page, std::FILE* out) {
  (void)std::setvbuf(container, container_buffer, _IOFBF, sizeof container_buffer);
  const PathParts parts = split_path(path, code_page);
  const ContainerHeader header = read_header(container, parts);
  if (header.outcome != ContainerHeader::Outcome::read)
    return refuse_header(path, header, parts.shortened);

  (void)std::fputs("piece\toffset\tsize\tpath\n", out);
  DataReader data{container};
  std::uint64_t offset = 2 + 2 * static_cast<std::uint64_t>(header.table.count);
  const std::uint64_t data_start = offset;
  int status = exit_done;
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    const std::size_t got = data.take(size);
    const std::string shown = escape_for_message(record.path);
    const char* remark = remark_for(look_at_path(record.path, id));
    (void)std::fprintf(out, "%d\t%" PRIu64 "\t%zu\t%s%s%s", number, offset, got, shown.c_str(),
                       *remark != '\0' ? "\t" : "", remark);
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
    (void)std::fprintf(out, "%d piece%s, %" PRIu64 " bytes, %" PRIu64 " bytes after the last piece%s\n",
                       count, count == 1 ? "" : "s", offset - data_start, after,
                       std::ferror(container) != 0 ? " (then a read error)" : "");
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    // A reader that went away (a pipe into head) is no fault of the listing.
    if (errno != EPIPE) report("standard output", "write failed: %s", std::strerror(errno));
    return status == exit_done ? exit_damaged : status;
  }
  return status;
}
