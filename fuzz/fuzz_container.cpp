// Runs the extraction on arbitrary container bytes, through the same code
// as the tool (the bytes as an in-memory stream, the pieces written into a
// scratch directory), and checks what it wrote against the bytes:
// - a refused header creates nothing;
// - every piece holds the container's bytes for it, in order, and the piece
//   that runs out holds exactly the bytes that were there;
// - no piece after that one exists, and no other file appears;
// - the exit status says which of these happened;
// - piecelist on the same bytes writes no file and ends with the same status.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "exit_status.h"
#include "extract.h"
#include "list.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/piecesplit-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return dir;
}

std::set<std::string> entries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void clear() {
  for (const std::string& name : entries()) unlink((scratch() + "/" + name).c_str());
}

std::string contents(const std::string& name) {
  std::FILE* file = std::fopen((scratch() + "/" + name).c_str(), "rb");
  if (file == nullptr) std::abort();
  std::string bytes;
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  std::fclose(file);
  return bytes;
}

std::string piece_name(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "c_%02ld.bin", number);
  return name;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

int word(const std::uint8_t* data) {
  return static_cast<std::int16_t>(data[0] | data[1] << 8);
}

std::FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = size == 0 ? std::fopen("/dev/null", "rb")
                                : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) std::abort();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clear();
  const std::string path = scratch() + "/c.bin";
  // The listing first: it must write nothing, and end as the split does.
  std::FILE* stream = open_bytes(data, size);
  static std::FILE* const listing = std::fopen("/dev/null", "w");
  const int listed = list_stream(stream, FileId{}, path.c_str(), single_byte_code_page(), listing);
  std::fclose(stream);
  check(entries().empty(), "a listing writes no file");

  stream = open_bytes(data, size);
  const int status = extract_stream(stream, FileId{}, path.c_str(), single_byte_code_page());
  std::fclose(stream);
  check(listed == status, "a listing ends with the split's status");
  const std::set<std::string> written = entries();

  // What the header says, read here on its own.
  if (size < 2) {
    check(status == exit_fault && written.empty(), "a cut-short count creates nothing");
    return 0;
  }
  const int count = word(data);
  if (count < 0) {
    check(status == exit_no_memory && written.empty(), "a negative count creates nothing");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t at = 2 + 2 * static_cast<std::size_t>(i);
    if (at + 2 > size || word(data + at) < 0) {
      check(status == exit_fault && written.empty(), "a refused header creates nothing");
      return 0;
    }
  }

  std::size_t offset = 2 + 2 * static_cast<std::size_t>(count);
  std::set<std::string> expected;
  bool cut = false;
  for (int i = 0; i < count; ++i) {
    const auto piece_size = static_cast<std::size_t>(word(data + 2 + 2 * i));
    const std::size_t available = offset < size ? size - offset : 0;
    const std::size_t held = piece_size < available ? piece_size : available;
    const std::string name = piece_name(i + 1);
    expected.insert(name);
    check(written.count(name) == 1, "every piece up to the cut is written");
    check(contents(name) == std::string(reinterpret_cast<const char*>(data) + offset, held),
          "a piece holds exactly its own bytes of the container");
    offset += held;
    if (held < piece_size) {
      cut = true;
      break;
    }
  }
  check(written == expected, "no other file appears");
  check(status == (cut ? exit_fault : exit_done), "the status tells whether a piece was cut");
  return 0;
}
