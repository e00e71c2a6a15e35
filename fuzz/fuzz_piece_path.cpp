// Splits arbitrary bytes as a path and composes a piece path from it, in a
// single-byte code page, code page 932 and UTF-8, and checks:
// - every part is zero-terminated within its capacity;
// - a piece path is never over 259 bytes;
// - when nothing was shortened, the parts laid end to end give the path back
//   (less, in a lead-byte code page, a lone lead byte at its end), and the piece path is that
//   text with "_NN" put in front of the extension;
// - no part begins or ends inside a character of the path.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "container/code_page.h"
#include "container/piece_path.h"
#include "tests/code_page_932.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

template <std::size_t capacity>
std::string part(const char (&text)[capacity]) {
  check(std::memchr(text, '\0', capacity) != nullptr, "every part is zero-terminated");
  return text;
}

// The offsets at which the path's characters start, read from its first
// byte, and its end; a lone lead byte at the end is left out.
std::set<std::size_t> boundaries(const CodePage& code_page, const std::string& text,
                                 std::size_t& end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::set<std::size_t> starts{0};
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = char_length(code_page, bytes + at, text.size() - at);
    if (length == 0) break;
    at += length;
    starts.insert(at);
  }
  end = at;
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (size < 3) return 0;
  CodePage code_page = single_byte_code_page();
  if (data[0] % 3 == 1) code_page = code_page_932();
  if (data[0] % 3 == 2) {
    if (!utf8) return 0;
    code_page.kind = CodePage::Kind::locale;
  }
  const int number = 1 + (data[1] | data[2] << 8) % 32767;
  const std::string path(reinterpret_cast<const char*>(data) + 3,
                         strnlen(reinterpret_cast<const char*>(data) + 3, size - 3));

  const PathParts parts = split_path(path.c_str(), code_page);
  const std::string drive = part(parts.drive);
  const std::string directory = part(parts.directory);
  const std::string base_name = part(parts.base_name);
  const std::string extension = part(parts.extension);
  std::size_t end = 0;
  const std::set<std::size_t> starts = boundaries(code_page, path, end);
  check(path.compare(0, drive.size() + directory.size(), drive + directory) == 0,
        "drive and directory open the path");
  check(starts.count(drive.size() + directory.size()) == 1,
        "the directory ends between characters");
  check(extension.empty() || extension[0] == '.', "an extension starts with its dot");

  char piece[piece_path_size];
  const bool fits = make_piece_path(parts, number, piece);
  check(std::strlen(piece) <= 259, "a piece path is never over 259 bytes");

  if (!parts.shortened) {
    const std::string text = drive + directory + base_name + extension;
    check(path.compare(0, text.size(), text) == 0, "the parts give the path back");
    check(text.size() == end, "only an incomplete character at the end is left out");
    check(code_page.kind != CodePage::Kind::locale || end == path.size(),
          "in a locale no byte of the name is left out");
    for (const std::size_t part_end :
         {drive.size(), drive.size() + directory.size(), text.size() - extension.size()}) {
      check(starts.count(part_end) == 1, "no part cuts a character in two");
    }
    char number_text[16];
    std::snprintf(number_text, sizeof number_text, "_%02d", number);
    const std::string expected = drive + directory + base_name + number_text + extension;
    check(fits == (expected.size() <= 259), "a piece path fits exactly when it can");
    if (fits) check(expected == piece, "the number goes in front of the extension");
  } else {
    check(path.size() > 255, "only a long path is shortened");
  }
  return 0;
}
