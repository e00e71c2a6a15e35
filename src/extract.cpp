#include "extract.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "container/code_page.h"
#include "container/container_header.h"
#include "container/piece_path.h"
#include "file_checks.h"
#include "filetime/file_stamp.h"

namespace {

struct StreamCloser {
  // The container is only read: closing it cannot lose anything.
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The container is read through a buffer of its own, so that it is read in
// large blocks whatever the C library would pick.
char container_buffer[256 * 1024];

// One line on stderr: "piecesplit: 'PATH': reason".
void report(const char* path, const char* format, ...) {
  char reason[256];
  va_list arguments;
  va_start(arguments, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
  (void)std::vsnprintf(reason, sizeof reason, format, arguments);
  va_end(arguments);
  (void)std::fprintf(stderr, "piecesplit: '%s': %s\n", path, reason);
}

int refuse_memory() {
  (void)std::fputs("\nAbnormal program termination\n", stderr);
  return exit_no_memory;
}

// Reports a header that cannot be used; nothing has been created yet.
int refuse_header(const char* path, const ContainerHeader& header, bool path_shortened) {
  using Outcome = ContainerHeader::Outcome;
  switch (header.outcome) {
    case Outcome::read:
      break;
    case Outcome::no_memory:
      return refuse_memory();
    case Outcome::read_failed:
      report(path, "read error: %s", std::strerror(header.error));
      break;
    case Outcome::count_cut_short:
      report(path, "damaged container: it ends inside the piece count (%zu of 2 bytes)",
             header.count_bytes);
      break;
    case Outcome::sizes_cut_short:
      report(path, "damaged container: the size table ends before the size of piece %d of %d",
             header.piece, header.table.count);
      break;
    case Outcome::size_too_large:
      report(path, "damaged container: piece %d has size %u, above 32767", header.piece,
             static_cast<unsigned>(header.bad_size));
      break;
    case Outcome::path_too_long:
      if (path_shortened) {
        report(path, "path too long for piece names (over 260 bytes, or a part over 255)");
      } else {
        report(path, "path too long for piece names (piece %d would need more than 259 bytes)",
               header.piece);
      }
      break;
  }
  return exit_damaged;
}

// Creates or empties the piece's file, writes its bytes in one write, stamps
// it and closes it. Every failure is reported; returns false after one.
bool write_piece(const char* path, const char* bytes, std::size_t size, const DosStamp* stamp) {
  std::FILE* piece = std::fopen(path, "wb");
  if (piece == nullptr) {
    report(path, "cannot create piece: %s", std::strerror(errno));
    return false;
  }
  // Unbuffered: the piece goes to its file in one write, straight from the copy buffer.
  (void)std::setvbuf(piece, nullptr, _IONBF, 0);
  bool written = true;
  if (std::fwrite(bytes, 1, size, piece) != size) {
    report(path, "write failed: %s", std::strerror(errno));
    written = false;
  }
  if (stamp != nullptr) apply_stamp(piece, *stamp);  // a time not set leaves the platform's
  if (std::fclose(piece) != 0 && written) {
    report(path, "write failed: %s", std::strerror(errno));
    written = false;
  }
  return written;
}

}  // namespace

int extract_container(const char* path) {
  const CodePage code_page = system_code_page();

  const Stream container(std::fopen(path, "rb"));
  if (!container || is_directory(container.get())) return exit_no_container;
  return extract_stream(container.get(), path, code_page);
}

int extract_stream(std::FILE* container, const char* path, const CodePage& code_page) {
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
  for (std::size_t i = 0; i < static_cast<std::size_t>(header.table.count); ++i) {
    const PieceRecord& record = header.table.records[i];
    const int number = static_cast<int>(i) + 1;
    const auto size = static_cast<std::size_t>(record.size);
    errno = 0;
    const std::size_t got = std::fread(buffer.get(), 1, size, container);
    const int read_error = errno;
    if (!write_piece(record.path, buffer.get(), got, stamp_read ? &stamp : nullptr)) {
      status = exit_damaged;
    }
    if (got < size) {
      if (std::ferror(container) != 0) {
        report(path, "read error in piece %d: %s", number, std::strerror(read_error));
      } else {
        report(path, "damaged container: piece %d is cut short, %zu of %zu bytes missing", number,
               size - got, size);
      }
      return exit_damaged;
    }
  }
  return status;
}
